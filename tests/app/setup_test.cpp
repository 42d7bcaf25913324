// The setup sequence and the tray, in the normal build, the Rhino beta build
// and a build without an icon.
#include <gtest/gtest.h>

#include <fstream>

#include "app/setup.hpp"
#include "app_fixture.hpp"
#include "context/identifier.hpp"
#include "platform/process_tree.hpp"
#include "platform/system_services.hpp"
#include "shell/desktop.hpp"
#include "shell/runtime.hpp"
#include "windows/autostart.hpp"
#include "windows/tray_menu.hpp"
#include "windows/windows_fixture.hpp"
#include "support/process_tree.hpp"

namespace velmora::app::testing {
namespace {

// The setup wires the window features: their state, tray and autostart.
using namespace windows;
using windows::testing::kTestStartMillis;
using windows::testing::WindowsTest;
using windows::testing::WindowsTestOptions;

using namespace std::chrono_literals;

// The base fixture supplies the application, and setup_app runs only when a test calls setup().
// That leaves room to plant a failure, write a marker or destroy a window first, which would have
// no effect on the sequence afterwards.
class SetupTest : public WindowsTest {
 protected:
  explicit SetupTest(WindowsTestOptions options = {}) : WindowsTest(std::move(options)) {}
  // The sequence runs on the application's loop, and its result is handed back to the test.
  core::Result<void> setup() {
    return on_loop([&] { return setup_app(handle()); });
  }
  // The marker is looked for beside the executable, so it depends on the path the fixture reports
  // for that.
  std::filesystem::path marker() const { return executable().parent_path() / ".velmora-post-install"; }
  // Two kinds of absence are kept apart: failing to get at the shared state fails the test, while
  // an empty optional is a valid answer meaning that no icon was kept.
  std::optional<TrayIcon> tray() {
    auto tray = shell_state().tray.lock();
    EXPECT_TRUE(tray);
    return tray ? **tray : std::nullopt;
  }
};

TEST_F(SetupTest, WiresTheDavoreAndBuildsTheTray) {
  ::testing::internal::CaptureStderr();
  // Several steps report a failure on stderr and let the setup succeed, so a good result alone
  // proves little. The captured text is searched further down for their messages.
  ASSERT_TRUE(setup());
  const std::string err = ::testing::internal::GetCapturedStderr();

  const auto main = state("main");
  EXPECT_FALSE(main.visible);  // the first show_davore places it
  EXPECT_FALSE(main.shadow);
  EXPECT_TRUE(main.icon_size);
  // The region is compared with the window's own current size, so it must cover the window
  // exactly, whatever size the configuration gives.
  EXPECT_EQ(main.region, (shell::RoundedRegion{static_cast<std::int32_t>(main.size.width),
                                               static_cast<std::int32_t>(main.size.height), 32}));
  EXPECT_TRUE(main.skip_taskbar);
  const auto snip = state("snip");
  EXPECT_FALSE(snip.visible);
  EXPECT_TRUE(snip.always_on_top);

  const auto records = diagnostic_events("main");
  ASSERT_FALSE(records.empty());
  const auto started = std::ranges::find(records, "diagnostics_started");
  // Without this stop, a missing record would turn into an index past the end of the list below.
  ASSERT_NE(started, records.end());
  // The position found among the main window's events is used in the full list, which is right as
  // long as all records before it belong to that window too.
  EXPECT_EQ(diagnostics()[static_cast<std::size_t>(started - records.begin())]["details"],
            (core::Json{{"fileCount", 3}, {"logLimitBytes", 2097152}}));

  const auto built = tray();
  ASSERT_TRUE(built);
  EXPECT_EQ(built->tooltip, "Zandel");
  EXPECT_FALSE(built->menu_on_left_click);
  // The size is settled before the entries are indexed. The ids matter beyond this test:
  // handle_tray_menu_event is given such an id to choose its action.
  ASSERT_EQ(built->menu.size(), 3u);
  EXPECT_EQ(built->menu[0].id, "open_davore");
  EXPECT_EQ(built->menu[0].text, "打开Zandel");
  EXPECT_EQ(built->menu[1].id, "toggle_theme");
  EXPECT_EQ(built->menu[1].text, "切换主题");
  EXPECT_EQ(built->menu[2].id, "quit");
  EXPECT_EQ(built->menu[2].text, "退出");
  EXPECT_EQ(err.find("main taskbar icon setup failed"), std::string::npos) << err;
  EXPECT_EQ(err.find("corner setup failed"), std::string::npos) << err;

  // The close lock runs for 16 seconds, and the rescue shows the davore after 1.8.
  EXPECT_EQ(shell_state().davore.startup_close_lock_until_ms.load(),
            static_cast<std::uint64_t>(kTestStartMillis) + 16'000);
  // The fixture's clock is moved by hand, so nothing really waits. The window was hidden after the
  // setup, so the rescue is what shows it, with 14.2 of the 16 seconds of the lock still to run.
  advance(1800ms);
  EXPECT_TRUE(state("main").visible);
}

TEST_F(SetupTest, TheDavoresDiagnosticsStartWithItsWebViewHook) {
  ASSERT_TRUE(setup());
  auto records = diagnostic_events("main");
  // Two entries must exist before they are read by index. The order is the point here: the hook
  // comes first, so it is in place when the diagnostics begin.
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records[0], "process_failed_hook_attached");
  EXPECT_EQ(records[1], "diagnostics_started");
}

TEST_F(SetupTest, AWebViewTheShellCannotReachIsRecordedOnce) {
  // The failure is planted for the window labelled "main" before the setup, because the hook is
  // attached during it.
  desktop().failures().fail("webview", "no web view", "main");
  ASSERT_TRUE(setup());
  const auto records = diagnostics();
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records[0]["event"], "process_failed_hook_error");
  // The details are compared whole, so the record holds the stage alone and not the text "no web
  // view".
  EXPECT_EQ(records[0]["details"], (core::Json{{"stage", "dispatch"}}));
  // The start record follows directly, which shows that the failure takes up one record and does
  // not hold back the diagnostics.
  EXPECT_EQ(records[1]["event"], "diagnostics_started");
}

TEST_F(SetupTest, AnInstallationMarkerSetsTheHoldAndGoes) {
  std::ofstream(marker()) << "installed";
  ASSERT_TRUE(setup());
  // The marker is used up: the file goes and a flag in memory takes its place, so a later start
  // would not find it again.
  EXPECT_FALSE(std::filesystem::exists(marker()));
  EXPECT_TRUE(shell_state().davore.post_install_launch_pending);
  // While the hold is on, the command still reports success although the window stays hidden, so a
  // caller cannot tell from the answer that nothing was shown.
  EXPECT_TRUE(call("open_davore", {{"width", 400}, {"height", 300}}).ok);
  EXPECT_FALSE(state("main").visible);
}

TEST_F(SetupTest, AFolderNamedLikeTheMarkerIsNoMarker) {
  // A check for mere existence would accept this folder, so the setup has to look for a file. The
  // folder must also survive.
  std::filesystem::create_directory(marker());
  ASSERT_TRUE(setup());
  EXPECT_TRUE(std::filesystem::is_directory(marker()));
  EXPECT_FALSE(shell_state().davore.post_install_launch_pending);
}

TEST_F(SetupTest, WithoutTheDavoreOnlyNativeDropComplains) {
  // The window has to be gone before the setup starts, so that each step meets its absence.
  ASSERT_TRUE(window("main").destroy());
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(setup());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("native drop init failed: native drop: window not found: main\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("main taskbar"), std::string::npos) << err;
  EXPECT_EQ(err.find("corner"), std::string::npos) << err;
  // With no window there is nothing to hook, so not even the start of the diagnostics is recorded.
  EXPECT_TRUE(diagnostic_events("main").empty());
  // The rescue still runs, and finds no davore.
  advance(1800ms);
  // The list was empty before the clock moved, so its first entry now comes from the rescue,
  // recorded under "main" although that window no longer exists.
  EXPECT_EQ(diagnostic_events("main").front(), "main_reopen_requested");
}

TEST_F(SetupTest, ACrippledDavoreReportsEachStepAndTheSetupGoesOn) {
  // One planted failure reaches three steps, as each of them asks for the native handle. Each
  // reports the same cause behind a prefix of its own.
  desktop().failures().fail("native_handle", "not a window handle", "main");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(setup());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("main taskbar icon setup failed: not a window handle\n"), std::string::npos) << err;
  EXPECT_NE(err.find("main window corner setup failed: not a window handle\n"), std::string::npos) << err;
  EXPECT_NE(err.find("native drop init failed: not a window handle\n"), std::string::npos) << err;
  // The tray needs no window handle, so its presence shows that the sequence went on past the
  // failed steps.
  EXPECT_TRUE(tray());
}

class NotificationLaunchTest : public SetupTest {
 protected:
  NotificationLaunchTest() : SetupTest(launched_from_notification()) {}
  // This is static because it runs as an argument to the base constructor, before this object
  // exists. The launch arguments must be in the options by then.
  static WindowsTestOptions launched_from_notification() {
    WindowsTestOptions options;
    options.launch_arguments = {"/opt/velmora/velmora", "--notification-open-canvas",
                                "com.velmora.app.canvas-notification://open/c7"};
    return options;
  }
};

TEST_F(NotificationLaunchTest, StartArgumentsOfANotificationReopenTheDavore) {
  ASSERT_TRUE(setup());
  // The clock has not moved, so this is the reopen made by the setup itself and not the rescue
  // after 1.8 seconds.
  EXPECT_TRUE(state("main").visible);
  const auto seen = events();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), "main:notification-open-canvas");
  bool reopened = false;
  for (const auto& record : diagnostics()) {
    if (record["event"] == "main_reopen_requested") {
      reopened = true;
      // The reason differs from "canvas_notification", which is recorded when a second launch
      // hands its canvas to a running instance.
      EXPECT_EQ(record["details"]["reason"], "canvas_notification_startup");
    }
  }
  EXPECT_TRUE(reopened);
  // The id is the last part of the address in the launch arguments: "open/c7" gives "c7".
  EXPECT_EQ(call("take_canvas_notification_activation").value, "c7");
  // The reopen ended the start-up lock.
  ASSERT_TRUE(call("close_davore").ok);
  // No time has passed on the clock, so the 16 seconds would still be running if the reopen had
  // not ended them.
  EXPECT_FALSE(state("main").visible);
}

TEST_F(SetupTest, TheTraysMenuErrorFailsTheSetupButItsIconDoesNot) {
  // The failure hits the second entry of the menu, and its text must come back unchanged as the
  // error of the whole setup.
  desktop().failures().fail("tray_menu_append", "menu is full", "toggle_theme");
  EXPECT_EQ(setup().error(), "menu is full");
  // The menu's failure is cleared first so that the icon's is the only one left for the second
  // half.
  desktop().failures().clear_all();
  desktop().failures().fail("tray_icon_build", "no notification area");
  // Here build_tray is called directly, and it succeeds although the icon cannot be built. The
  // stored tray stays empty, which is the only trace the state keeps.
  EXPECT_TRUE(on_loop([&] { return build_tray(handle(), false); }));
  desktop().failures().clear_all();
  EXPECT_FALSE(tray());
  const auto operations = desktop().journal().operations("");
  EXPECT_NE(std::ranges::find(operations, "tray_menu_new"), operations.end());
}

TEST_F(SetupTest, QuitEndsTheApplication) {
  ASSERT_TRUE(setup());
  // The id is the one carried by the third entry of the tray's menu.
  on_loop([&] { handle_tray_menu_event(handle(), "quit"); });
  EXPECT_FALSE(handle().runtime().post([] {}));  // the loop takes nothing more
}

// An application built from a changed context: the Rhino beta build, or one without an icon.
class ContextVariantTest : public ::testing::Test {
 protected:
  // Each test calls this itself, after changing the context, since the application is built from
  // that context. It returns void because the ASSERT macros require it.
  void start(context::ApplicationContext changed) {
    context_ = std::move(changed);
    prepared_.emplace(prepare_app(StartMode::Tool, velmora::test::process_tree()));
    shell::AppOptions options = test_options();
    options.app_data_dir = home_.path() / "data";
    options.headless_tool = true;
    options.clock = clock_;
    auto built = prepared_->builder.build(*context_, std::move(options));
    ASSERT_TRUE(built) << built.error();
    app_ = std::move(*built);
    attach_dispatcher(*prepared_, *app_, real_registry());
    ASSERT_TRUE(app_->start_background());
    std::filesystem::create_directories(home_.path() / "bin");
    // The marker lies beside the path given as the executable below. No such executable is
    // created, as only its location counts.
    std::ofstream(home_.path() / "bin" / ".velmora-post-install") << "installed";
    const auto home = home_.path().string();
    // The program's view of the environment is replaced: it sees this HOME and no other variable,
    // so the tester's own settings cannot change the result.
    app_->handle().services().set_environment([home](std::string_view name) -> std::optional<std::string> {
      if (name == "HOME") return home;
      return std::nullopt;
    });
    // The autostart entry is directed into the temporary folder, so a test that switched it on
    // would not touch the real session.
    app_->handle().services().set_autostart(
        std::make_shared<platform::XdgAutostartEntry>(home_.path() / "autostart", "Velmora"));
    app_->handle().services().set_notifier(std::make_shared<platform::RecordingNotifier>());
    app_->handle().services().set_shortcuts(std::make_shared<platform::RecordingShortcutRegistrar>());
    // The shell state must be in place before setup() runs, because the setup and the checks reach
    // it through app_shell.
    ASSERT_TRUE(app_->handle().manage(std::make_unique<AppShellState>(DesktopIntegration{
        .executable_path = [path = home_.path() / "bin" / "velmora"]() -> core::Result<std::filesystem::path> {
          return path;
        },
        .launch_arguments = [] { return std::vector<std::string>{"velmora"}; },
    })));
  }
  void TearDown() override {
    // The application may be missing if start() stopped early. It is shut down here, while the
    // other members still exist.
    if (app_) app_->shutdown();
  }
  core::Result<void> setup() {
    auto ran = app_->runtime().run_on_loop_and_wait([&] { return setup_app(app_->handle()); });
    // There are two ways to fail: the loop may not run the task, or the setup may return an error.
    // Both reach the test as one Result.
    return ran ? *ran : core::fail(ran.error());
  }
  std::optional<TrayIcon> tray() {
    auto tray = app_shell(app_->handle()).tray.lock();
    return tray ? **tray : std::nullopt;
  }

  // Members are destroyed in reverse order, so the application, declared last, goes before the
  // context, the clock and the folder it was built with.
  TempDir home_;
  std::shared_ptr<core::ManualClock> clock_ = std::make_shared<core::ManualClock>(kTestStartMillis);
  std::optional<context::ApplicationContext> context_;
  std::optional<PreparedApp> prepared_;
  std::unique_ptr<shell::App> app_;
};

TEST_F(ContextVariantTest, TheRhinoBetaBuildHasNoHoldNoAutostartAndItsOwnTooltip) {
  context::ApplicationContext beta = test_context();
  // The identifier is the only thing changed, so it alone decides the behaviour checked below.
  beta.config.identity.identifier = std::string(context::identifier::rhino_beta);
  start(std::move(beta));
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(setup());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("browser extension bridge"), std::string::npos) << err;
  // The normal build deletes this file and sets the hold. Here the file stays and the flag remains
  // false.
  EXPECT_TRUE(std::filesystem::exists(home_.path() / "bin" / ".velmora-post-install"));
  EXPECT_FALSE(app_shell(app_->handle()).davore.post_install_launch_pending);
  // The beta build holds the close lock as long as the normal one.
  EXPECT_EQ(app_shell(app_->handle()).davore.startup_close_lock_until_ms.load(),
            static_cast<std::uint64_t>(kTestStartMillis) + 16'000);
  ASSERT_TRUE(tray());
  EXPECT_EQ(tray()->tooltip, "Velmora · Rhino Beta");
  // Switching off is refused as well as switching on, with the same message.
  for (const bool enabled : {true, false}) {
    const auto refused = set_auto_start(app_->handle(), enabled);
    ASSERT_FALSE(refused) << enabled;
    EXPECT_EQ(refused.error(), "Rhino Beta 使用独立便携运行，不修改正式版的开机启动设置");
  }
  // The refusal comes before any write, so not even the folder for the entry exists.
  EXPECT_FALSE(std::filesystem::exists(home_.path() / "autostart"));
}

TEST_F(ContextVariantTest, WithoutAnIconThereIsNoTrayAndTheSetupSucceeds) {
  context::ApplicationContext bare = test_context();
  bare.default_window_icon.reset();
  start(std::move(bare));
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(setup());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(tray());
  // The missing icon is reported for the taskbar, yet the setup as a whole succeeded above.
  EXPECT_NE(err.find("main taskbar icon setup failed"), std::string::npos) << err;
  const auto operations = app_->desktop().journal().operations("");
  // Without an icon the tray is given up before a menu is created, unlike an icon that exists but
  // fails to build.
  EXPECT_EQ(std::ranges::find(operations, "tray_menu_new"), operations.end());
}

}  // namespace
}  // namespace velmora::app::testing
