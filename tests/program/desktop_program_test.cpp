// The desktop's own services as the running velmora reaches them: a fake
// portal and status-notifier watcher on a private session bus answer its
// pickers, hold its tray and bind its shortcuts.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "program/program_fixture.hpp"
#include "support/process_table.hpp"
#include "support/session_bus.hpp"

namespace velmora::test {
namespace {

// A display set for the helper programs that no X server can be: GTK fails
// to open it, so the windows stay on the virtual desktop, whatever servers
// other tests run meanwhile.
constexpr const char* kNoXServer = ":no-x-server";

using core::Json;

const std::filesystem::path kFakeDesktop = FAKE_DESKTOP_PROGRAM;

class DesktopProgram : public ::testing::Test {
 protected:
  // The fake desktop with `arguments`, then velmora on the same bus.
  void start(std::vector<std::string> arguments) {
    ASSERT_TRUE(bus_.start_fake_desktop(kFakeDesktop, std::move(arguments)));
    home_.extra["DBUS_SESSION_BUS_ADDRESS"] = bus_.address();
    run_ = home_.start();
    ASSERT_TRUE(run_->running());
  }
  void TearDown() override {
    if (run_ && run_->running()) {
      EXPECT_EQ(run_->stop().exit_code, 0);
    }
  }

  PrivateSessionBus bus_;
  ProgramHome home_;
  std::unique_ptr<VelmoraRun> run_;
};

TEST_F(DesktopProgram, PickedResultFolderAndProjectFolderAreKept) {
  const auto chosen = home_.home() / "结果";
  std::filesystem::create_directories(chosen);
  start({"--file-chooser", "pick:" + chosen.string()});

  const Json result = run_->call_ok("choose_result_directory");
  EXPECT_EQ(result["directory"], chosen.string()) << result.dump();
  EXPECT_EQ(result["customized"], true);
  EXPECT_EQ(run_->call_ok("get_result_directory")["directory"], chosen.string());
  EXPECT_NE(bus_.log().find("OpenFile title="), std::string::npos) << bus_.log();
  EXPECT_NE(bus_.log().find("directory=true"), std::string::npos) << bus_.log();

  const Json project = run_->call_ok("desktop_harness_choose_project", {{"conversationId", "chat-conv-1"}});
  EXPECT_EQ(project, std::filesystem::canonical(chosen).string());
}

TEST_F(DesktopProgram, CancelledPickerChangesNothing) {
  start({"--file-chooser", "cancel"});
  const Json before = run_->call_ok("get_result_directory");
  EXPECT_EQ(run_->call_ok("choose_result_directory"), before);
  EXPECT_EQ(run_->call_ok("desktop_harness_choose_project", {{"conversationId", "chat-conv-1"}}), Json(nullptr));
}

// Ending the program closes a dialog still open (here the portal's file
// chooser, which never answers): SIGTERM ends the run at once.
TEST_F(DesktopProgram, EndingTheProgramClosesTheOpenPortalDialog) {
  start({"--file-chooser", "silent"});
  std::thread picker([this] { (void)run_->call("choose_result_directory"); });
  EXPECT_TRUE(bus_.wait_for_log("OpenFile title=")) << bus_.log();
  EXPECT_EQ(run_->stop().exit_code, 0);
  picker.join();
}

// The same with zenity showing the dialog (no portal): the program ends
// and takes the helper with it.
TEST(DesktopHelperProgram, EndingTheProgramClosesTheOpenZenityDialog) {
  ProgramHome home;
  const auto tools = home.home() / "tools";
  std::filesystem::create_directories(tools);
  // The stand-in notes that it shows in its temporary folder, the one place
  // of the user's a dialog helper may change.
  const auto temporary = home.home() / "tmp";
  std::filesystem::create_directories(temporary);
  home.extra["TMPDIR"] = temporary.string();
  const auto shown = temporary / "zenity-shown";
  // The stand-in stays as the shell running this script, so its command line
  // (this test's own tools folder) finds it; a pid it wrote would be one of
  // its sandbox's namespace.
  std::ofstream(tools / "zenity") << "#!/bin/sh\ntouch \"$TMPDIR/zenity-shown\"\nwhile :; do sleep 1; done\n";
  std::filesystem::permissions(tools / "zenity", std::filesystem::perms::owner_all);
  const char* path = std::getenv("PATH");
  home.extra["PATH"] = tools.string() + ":" + (path ? path : "");
  home.extra["DISPLAY"] = kNoXServer;
  auto run = home.start();
  ASSERT_TRUE(run->running());
  std::thread picker([&run] { (void)run->call("choose_result_directory"); });
  for (int i = 0; i < 2000 && !std::filesystem::exists(shown); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(std::filesystem::exists(shown));
  EXPECT_EQ(run->stop().exit_code, 0);
  picker.join();
  // The helper went with the program.
  const std::string helper = (tools / "zenity").string();
  EXPECT_TRUE(std::ranges::none_of(process_table(), [&](const ProcessEntry& process) {
    return process.state != 'Z' && process.command_line.find(helper) != std::string::npos;
  }));
}

TEST_F(DesktopProgram, GeneratedFileIsCopiedToThePlaceChosenInTheSaveDialog) {
  const auto destination = home_.home() / "exports" / "plan-copy.md";
  std::filesystem::create_directories(destination.parent_path());
  start({"--file-chooser", "pick:" + destination.string()});
  const Json created = run_->call_ok(
      "chat_create_file",
      {{"request", {{"conversationId", "conv-1"}, {"fileName", "plan"}, {"format", "md"}, {"content", "# Plan"}}}});
  const std::string source = created["files"][0]["path"];
  const Json copy_args{{"conversationId", "conv-1"}, {"sourcePath", source}, {"destinationPath", destination.string()}};

  // Not chosen in the dialog yet: refused.
  EXPECT_FALSE(run_->call("chat_copy_generated_file", copy_args).ok);
  EXPECT_FALSE(std::filesystem::exists(destination));

  EXPECT_EQ(run_->call_ok("plugin:dialog|save", {{"options", {{"defaultPath", "plan.md"}}}}), destination.string());
  EXPECT_NE(bus_.log().find("SaveFile title= directory=- current_folder=- current_name=plan.md"), std::string::npos)
      << bus_.log();
  const auto copied = run_->call("chat_copy_generated_file", copy_args);
  ASSERT_TRUE(copied.ok) << copied.error();
  EXPECT_EQ(read_file_text(destination), "# Plan");
}

// A panel started after velmora, and restarted, shows its tray: velmora
// registers its item with every new owner of the watcher's name.
TEST_F(DesktopProgram, TrayRegistersWithAWatcherStartedLaterAndRestarted) {
  start({});
  const std::string item = "org.kde.StatusNotifierItem-" + std::to_string(run_->pid()) + "-1";
  const auto owned = [&] {
    return run_process({"/usr/bin/env", "dbus-send", "--bus=" + bus_.address(), "--print-reply", "--dest=org.freedesktop.DBus",
                        "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + item})
               .out.find("boolean true") != std::string::npos;
  };
  // The tray is up, and found no watcher.
  for (int i = 0; i < 1000 && !owned(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(owned()) << run_->err();
  const std::string registered = "RegisterStatusNotifierItem name\nTitle Zandel\n";
  const auto registrations = [&] {
    const std::string log = bus_.log();
    std::size_t count = 0;
    for (auto at = log.find(registered); at != std::string::npos; at = log.find(registered, at + 1)) ++count;
    return count;
  };
  ASSERT_TRUE(bus_.start_fake_desktop(kFakeDesktop, {"--watcher"}));
  ASSERT_TRUE(bus_.wait_for_log(registered)) << bus_.log();
  const std::size_t before = registrations();
  ASSERT_TRUE(bus_.start_fake_desktop(kFakeDesktop, {"--watcher"}));  // the panel restarts
  for (int i = 0; i < 1000 && registrations() == before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GT(registrations(), before) << bus_.log();
}

// A notification on a session bus where no notification service runs fails
// naming the missing service, with the real notify-send.
TEST_F(DesktopProgram, ANotificationWithoutANotificationServiceSaysWhatIsMissing) {
  start({});
  const BridgeAnswer shown = run_->call("show_system_notification", {{"title", "Done"}, {"body", "the render is ready"}});
  ASSERT_FALSE(shown.ok);
  EXPECT_TRUE(shown.error().starts_with(
      "notifications cannot be shown: no notification service (org.freedesktop.Notifications) runs on the session bus"))
      << shown.error();
}

TEST_F(DesktopProgram, TrayMenuEntryReachesThePages) {
  const auto page_ready = bus_.folder() / "page-ready";
  start({"--watcher", "--click", "切换主题", "--click-when", page_ready.string()});
  // The watcher reads the item's title once it is registered.
  ASSERT_TRUE(bus_.wait_for_log("RegisterStatusNotifierItem name\nTitle Zandel\n")) << bus_.log();
  const auto page = run_->open_events();
  std::ofstream(page_ready) << "";
  Json frame;
  do {
    frame = page->read_json();
  } while (frame.value("event", "") != "tray-toggle-theme");
  EXPECT_EQ(frame["payload"], Json(nullptr));
}

// The shortcut check asks the desktop: it binds and releases the
// combination, or refuses it with the registrar's reason.
TEST_F(DesktopProgram, ShortcutCheckGoesThroughTheDesktop) {
  start({"--shortcuts", "bind"});
  EXPECT_EQ(run_->call_ok("update_shortcut", {{"name", "update_note_shortcut"}, {"shortcut", "Alt+K"}}), Json(nullptr));
  EXPECT_NE(bus_.log().find("BindShortcuts Alt+KeyK ALT+k"), std::string::npos) << bus_.log();
  EXPECT_NE(bus_.log().find("Close /org/freedesktop/portal/desktop/session/"), std::string::npos) << bus_.log();
  EXPECT_EQ(run_->call_ok("get_shortcut", {{"name", "update_note_shortcut"}}), "Alt+K");
}

TEST_F(DesktopProgram, ShortcutRefusedByTheDesktopIsUnavailable) {
  start({"--shortcuts", "refuse"});
  const auto refused = run_->call("update_shortcut", {{"name", "update_note_shortcut"}, {"shortcut", "Alt+K"}});
  ASSERT_FALSE(refused.ok);
  EXPECT_EQ(refused.error(), "Shortcut unavailable: the desktop refused the shortcut Alt+KeyK");
  EXPECT_EQ(run_->call_ok("get_shortcut", {{"name", "update_note_shortcut"}}), "Alt+E");
}

// With no display and no portal nothing registers shortcuts: a setting is
// recorded, and a registration says it is not registered, never success.
TEST_F(DesktopProgram, WithoutKeyGrabsOrPortalShortcutsAreRecordedNotRegistered) {
  start({});
  EXPECT_EQ(run_->call_ok("update_shortcut", {{"name", "update_note_shortcut"}, {"shortcut", "Alt+K"}}), Json(nullptr));
  EXPECT_EQ(run_->call_ok("get_shortcut", {{"name", "update_note_shortcut"}}), "Alt+K");
  const auto page = run_->open_events();
  const Json opened = open_page_channel(*page, 1);
  ASSERT_EQ(opened.value("type", ""), "channel_opened") << opened;
  const auto registered = run_->call(
      "plugin:global-shortcut|register",
      {{"shortcuts", {"Alt+K"}}, {"handler", "__CHANNEL__:" + std::to_string(opened["id"].get<std::uint64_t>())}});
  ASSERT_FALSE(registered.ok);
  EXPECT_EQ(registered.error(),
            "the shortcut is recorded, not registered: this desktop offers neither key grabs nor the GlobalShortcuts portal");
  EXPECT_EQ(run_->call_ok("plugin:global-shortcut|is_registered", {{"shortcut", "Alt+K"}}), false);
}

// A shortcut a page registers with a handler channel: the desktop's
// presses and releases of it reach that channel.
TEST_F(DesktopProgram, PressOfARegisteredShortcutReachesThePageHandler) {
  start({"--shortcuts", "bind"});
  const auto page = run_->open_events();
  const Json opened = open_page_channel(*page, 1);
  ASSERT_EQ(opened.value("type", ""), "channel_opened") << opened;
  const auto channel = opened["id"].get<std::uint64_t>();
  EXPECT_EQ(run_->call_ok("plugin:global-shortcut|register",
                          {{"shortcuts", {"Alt+K"}}, {"handler", "__CHANNEL__:" + std::to_string(channel)}}),
            Json(nullptr));
  std::vector<std::string> states;
  while (states.size() < 2) {
    const Json frame = page->read_json();
    if (!frame.contains("channel")) continue;
    EXPECT_EQ(frame["channel"], channel) << frame;
    EXPECT_EQ(frame["message"]["shortcut"], "Alt+KeyK") << frame;
    states.push_back(frame["message"]["state"]);
  }
  EXPECT_EQ(states, (std::vector<std::string>{"Pressed", "Released"}));
  EXPECT_EQ(run_->call_ok("plugin:global-shortcut|is_registered", {{"shortcut", "Alt+K"}}), true);
}

// The confirmation of a plug-in installed from a chat attachment is the
// desktop's two-button message (the portal has none: zenity shows it).
TEST_F(DesktopProgram, PluginInstallFromAnAttachmentAsksTheUser) {
  TempDir tools;
  // Noted in the helper's temporary folder, the one place of the user's it may change.
  home_.extra["TMPDIR"] = tools.path().string();
  std::ofstream(tools / "zenity") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$TMPDIR/arguments\"\nexit 1\n";
  std::filesystem::permissions(tools / "zenity", std::filesystem::perms::owner_all);
  const char* path = ::getenv("PATH");
  home_.extra["PATH"] = tools.path().string() + ":" + (path ? path : "/usr/bin:/bin");
  home_.extra["DISPLAY"] = kNoXServer;  // a helper program shows its dialogs on a display
  start({"--file-chooser", "cancel"});

  const auto archive = home_.home() / "demo.tgz";
  std::ofstream(archive, std::ios::binary) << std::string(1000, 'z');
  const std::string conversation = "chat-conv-1";
  attach_chat_file(*run_, conversation, "att-1", archive);

  const auto declined = run_->call(
      "desktop_harness_capability",
      {{"conversationId", conversation},
       {"request", {{"operation", "plugin_install_chat_attachment"}, {"attachmentId", "att-1"}}}});
  ASSERT_FALSE(declined.ok);
  EXPECT_EQ(declined.error(), "用户取消了插件安装。");
  const std::string arguments = read_file_text(tools / "arguments");
  EXPECT_NE(arguments.find("--question\n--no-markup\n"), std::string::npos) << arguments;
  EXPECT_NE(arguments.find("--text=安装聊天附件「demo.tgz」？"), std::string::npos) << arguments;
  EXPECT_NE(arguments.find("--ok-label=安装\n--cancel-label=取消\n"), std::string::npos) << arguments;
}

}  // namespace
}  // namespace velmora::test
