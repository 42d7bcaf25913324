/*
 * Runs the desktop dialogs, tray icon and global shortcuts against a private session bus, on which
 * a fake desktop program plays the portal or the tray's watcher. Its command line chooses how it
 * behaves, and its log shows what the code under test asked of it. Where no portal runs, shell
 * scripts named zenity take the dialogs and note their arguments in a file. Calls that block run
 * on a second thread, and callbacks hand their results over through a locked inbox. One test
 * drives a real zenity on its own X server.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "desktop_services/desktop_bus.hpp"
#include "desktop_services/desktop_dialogs.hpp"
#include "desktop_services/portal_shortcuts.hpp"
#include "desktop_services/status_notifier.hpp"
#include "platform/executable_lookup.hpp"
#include "platform/landlock.hpp"
#include "platform/sandbox.hpp"
#include "support/files.hpp"
#include "support/may_wait.hpp"
#include "support/scoped_variables.hpp"
#include "support/session_bus.hpp"
#include "support/subprocess.hpp"
#include "support/time_factor.hpp"
#include "support/process_tree.hpp"

namespace velmora::desktop_services {
namespace {

using namespace std::chrono_literals;
using test::scaled;

// The path comes from a macro that the build has to define.
const std::filesystem::path kFakeDesktop = FAKE_DESKTOP_PROGRAM;

// What a callback on the bus thread hands to the test.
template <class T>
class Inbox {
 public:
  // Notifying while the lock is held keeps a waiting test from returning, and dropping the inbox,
  // before notify_all is done.
  void put(T value) {
    std::lock_guard lock(mutex_);
    values_.push_back(std::move(value));
    ready_.notify_all();
  }
  // The first `count` values, or what arrived before the limit.
  std::vector<T> take(std::size_t count) {
    std::unique_lock lock(mutex_);
    // The condition is checked before waiting too, so values that came earlier are not missed and
    // a spurious wake-up does no harm.
    ready_.wait_for(lock, scaled(20s), [&] { return values_.size() >= count; });
    // Returns a copy of everything received, which can be more than count. An unexpected extra
    // event that has arrived by then therefore makes the caller's comparison fail.
    return values_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<T> values_;
};

// The returned function owns the map, so it can outlive the caller's argument. A name that is not
// listed answers nullopt whatever the real process environment holds, which keeps the machine's
// own settings out of the tests.
platform::EnvLookup environment(std::map<std::string, std::string> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    auto found = values.find(std::string(name));
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

class DesktopServicesTest : public ::testing::Test {
 protected:
  // The bus, with a PATH that holds no dialog program unless a test puts one
  // there, and a display for such a program to show on.
  void SetUp() override {
    env_ = environment(
        {{"DBUS_SESSION_BUS_ADDRESS", bus_.address()}, {"PATH", tools_.path().string()}, {"DISPLAY", ":0"}});
  }

  // Makes a new connection on each call, with the fixture's limits unless the test gives its own.
  // EXPECT is used because ASSERT cannot stand in a function that returns a value.
  std::shared_ptr<DesktopBus> connect(std::optional<DesktopLimits> limits = std::nullopt) {
    auto bus = connect_session_bus(env_, limits.value_or(limits_));
    EXPECT_TRUE(bus);
    return bus;
  }

  // A stand-in dialog program: writes its arguments, one a line, and then
  // prints `answer` and exits with `code`.
  // A stand-in notes its arguments in its temporary folder, the one place of
  // the user's a dialog helper may change.
  void install_tool(const std::string& name, const std::string& answer, int code) {
    const auto script = tools_ / name;
    // The unnamed stream closes at the end of this statement. That matters because Linux refuses
    // to run a file that is still open for writing. The answer stands in single quotes, so it must
    // not contain one. Installing a tool again replaces the script but leaves the notes of the
    // last run in place.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$TMPDIR/arguments\"\n"
                          << "printf '%s\\n' '" << answer << "'\nexit " << code << "\n";
    ::chmod(script.c_str(), 0755);
  }
  // Each run overwrites the notes, so this gives the arguments of the latest one. The file is
  // missing until a script has run, which some tests use as proof that no helper was started.
  std::string tool_arguments() const { return test::read_file_text(tools_ / "arguments"); }

  // The second limit is the wait for the user's answer: the test with a silent portal shortens
  // that one alone.
  const DesktopLimits limits_{scaled(10s), scaled(10s)};
  test::PrivateSessionBus bus_;
  // Has to be declared before temporary_, whose initialiser uses this folder's path. Members are
  // destroyed in reverse order, so the folder also outlasts the variable that names it.
  test::TempDir tools_;
  // The helpers' temporary folder (they inherit this process's environment).
  const test::ScopedVariables temporary_{{{"TMPDIR", tools_.path().string()}}};
  platform::EnvLookup env_;
};

TEST_F(DesktopServicesTest, FolderPickerAsksThePortalForAFolderAndAnswersThePickedPath) {
  // The portal has to be up before a dialog is asked for, as without one the request goes to a
  // helper program.
  ASSERT_TRUE(bus_.start_fake_desktop(kFakeDesktop, {"--file-chooser", "pick:/home/user/结果 folder"}));
  auto dialogs = make_desktop_dialogs(::velmora::test::process_tree(), connect(), env_);
  const auto answer = dialogs->pick_folder(test::may_wait(), {"选择结果文件夹", std::filesystem::path("/home/user/start")});
  ASSERT_TRUE(answer) << answer.error();
  // The result has two layers: an error when the dialog failed, otherwise an optional path that is
  // empty when the user cancelled. The portal protocol carries file URIs, so the space and the
  // non-ASCII letters also test their decoding.
  EXPECT_EQ(*answer, std::optional<std::string>("/home/user/结果 folder"));
  EXPECT_NE(bus_.log().find("OpenFile title=选择结果文件夹 directory=true current_folder=/home/user/start"),
            std::string::npos)
      << bus_.log();
}

TEST_F(DesktopServicesTest, SaveDialogOffersTheNameAndFolder) {
  ASSERT_TRUE(bus_.start_fake_desktop(kFakeDesktop, {"--file-chooser", "pick:/tmp/out/report.pdf"}));
  auto dialogs = make_desktop_dialogs(::velmora::test::process_tree(), connect(), env_);
  const auto answer = dialogs->save_file(test::may_wait(), {"保存", std::filesystem::path("/tmp/out"), "report.pdf", {{"PDF", {"pdf"}}}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, std::optional<std::string>("/tmp/out/report.pdf"));
  EXPECT_NE(bus_.log().find("SaveFile title=保存 directory=- current_folder=/tmp/out current_name=report.pdf"),
            std::string::npos)
      << bus_.log();
}

TEST_F(DesktopServicesTest, OpenFileDialogAsksThePortalForOneFile) {
  ASSERT_TRUE(bus_.start_fake_desktop(kFakeDesktop, {"--file-chooser", "pick:/home/user/notes.md"}));
  const auto answer = make_desktop_dialogs(::velmora::test::process_tree(),
                                           connect(), env_)->open_file(test::may_wait(), {"预览文件", {{"Text", {"md", "txt"}}}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, std::optional<std::string>("/home/user/notes.md"));
  // An open request has no folder to offer, and the log shows a dash in its place.
  EXPECT_NE(bus_.log().find("OpenFile title=预览文件 directory=- current_folder=-"), std::string::npos) << bus_.log();
}

TEST_F(DesktopServicesTest, WithoutAPortalZenityOpensOneFile) {
  install_tool("zenity", "/picked/file.txt", 0);
  const auto answer = make_desktop_dialogs(::velmora::test::process_tree(),
                                           connect(), env_)->open_file(test::may_wait(), {"预览文件", {}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, std::optional<std::string>("/picked/file.txt"));
  // With one argument a line, searching for several lines at once also checks that the arguments
  // stand next to each other in this order.
  EXPECT_NE(tool_arguments().find("--file-selection\n--title=预览文件\n"), std::string::npos) << tool_arguments();
  // Zenity picks folders when it gets this option, so its absence is what makes this a file
  // dialog.
  EXPECT_EQ(tool_arguments().find("--directory"), std::string::npos) << tool_arguments();
}

TEST_F(DesktopServicesTest, CancellingInThePortalIsACancelledDialog) {
  ASSERT_TRUE(bus_.start_fake_desktop(kFakeDesktop, {"--file-chooser", "cancel"}));
  install_tool("zenity", "/never/used", 0);  // the portal answered: no fallback
  auto dialogs = make_desktop_dialogs(::velmora::test::process_tree(), connect(), env_);
  const auto folder = dialogs->pick_folder(test::may_wait(), {"t", std::nullopt});
  ASSERT_TRUE(folder) << folder.error();
  // Cancelling is a successful call with an empty answer, not an error.
  EXPECT_FALSE(*folder);
  const auto saved = dialogs->save_file(test::may_wait(), {"t", std::nullopt, "a.txt", {}});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_FALSE(*saved);
  // The script would have made this file as soon as it ran, so its absence shows that the fallback
  // was left alone.
  EXPECT_FALSE(std::filesystem::exists(tools_ / "arguments"));
}

TEST_F(DesktopServicesTest, APortalThatNeverAnswersEndsInAnErrorAfterTheTimeLimit) {
  ASSERT_TRUE(bus_.start_fake_desktop(kFakeDesktop, {"--file-chooser", "silent"}));
  // Just the wait for the answer is cut to 300 ms. The other limit stays long, so a slow machine
  // does not fail for a different reason.
  auto dialogs = make_desktop_dialogs(::velmora::test::process_tree(),
                                      connect(DesktopLimits{scaled(10s), std::chrono::milliseconds(300)}), env_);
  const auto answer = dialogs->pick_folder(test::may_wait(), {"t", std::nullopt});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "the desktop's file chooser did not answer in time");
}

TEST_F(DesktopServicesTest, WithoutAPortalZenityShowsTheDialogs) {
  // The dialogs are made before zenity is in the folder, so the test also needs the program to be
  // looked up when a dialog opens and not when this object is made.
  auto dialogs = make_desktop_dialogs(::velmora::test::process_tree(), connect(), env_);
  install_tool("zenity", "/picked/folder", 0);
  const auto folder = dialogs->pick_folder(test::may_wait(), {"选择", std::filesystem::path("/start")});
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(*folder, std::optional<std::string>("/picked/folder"));
  EXPECT_NE(tool_arguments().find("--directory\n--title=选择\n"), std::string::npos) << tool_arguments();
  // The trailing slash makes zenity open the folder itself; without it the last part would be
  // taken for a file name.
  EXPECT_NE(tool_arguments().find("--filename=/start/\n"), std::string::npos) << tool_arguments();

  // The message box: the text goes as plain text, and the exit code is the answer.
  struct Case {
    int code;
    platform::ConfirmChoice choice;
  };
  // The three exit codes must stay apart: 0 accepts, 1 declines, and 5 means the box went away
  // without a choice.
  for (const Case& c : {Case{0, platform::ConfirmChoice::accepted}, Case{1, platform::ConfirmChoice::declined},
                        Case{5, platform::ConfirmChoice::closed}}) {
    install_tool("zenity", "", c.code);
    const auto choice = dialogs->confirm(test::may_wait(), {"安装插件", "<b>install?</b>", "确认此操作", "取消"});
    ASSERT_TRUE(choice) << choice.error();
    EXPECT_EQ(*choice, c.choice) << "exit " << c.code;
  }
  // Reads the notes of the last run, the one that exited with 5. Without --no-markup zenity would
  // treat the tags in the text as formatting.
  EXPECT_NE(tool_arguments().find("--no-markup\n--title=安装插件\n--text=<b>install?</b>\n--ok-label=确认此操作\n"),
            std::string::npos)
      << tool_arguments();

  // For a file dialog the same exit code 1 means cancelled, and the empty line it prints is not
  // taken for a path.
  install_tool("zenity", "", 1);
  const auto cancelled = dialogs->save_file(test::may_wait(), {"t", std::nullopt, "a.txt", {}});
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_FALSE(*cancelled);
}

// With no portal and no helper program (or a helper but no display to show
// it on), nobody is asked: the dialogs are unavailable, never cancelled or refused.
TEST_F(DesktopServicesTest, WithNeitherPortalNorHelperProgramDialogsAreUnavailable) {
  install_tool("zenity", "", 1);
  // The first environment has a display but a PATH that misses the installed script. The second
  // finds the script but has no display.
  for (const auto& env : {environment({{"PATH", "/nonexistent"}, {"DISPLAY", ":0"}}),
                          environment({{"PATH", tools_.path().string()}})}) {
    // A null bus stands for a desktop without a session bus, so no portal can be asked.
    auto dialogs = make_desktop_dialogs(::velmora::test::process_tree(), nullptr, env);
    EXPECT_EQ(dialogs->pick_folder(test::may_wait(), {"t", std::nullopt}).error(), platform::kNoDialogAvailable);
    EXPECT_EQ(dialogs->save_file(test::may_wait(), {"t", std::nullopt, "a.txt", {}}).error(), platform::kNoDialogAvailable);
    const auto choice = dialogs->confirm(test::may_wait(), {"t", "m", "a", "d"});
    ASSERT_TRUE(choice);
    // The message box has a choice of its own for this case, so it returns a value where the file
    // dialogs return an error.
    EXPECT_EQ(*choice, platform::ConfirmChoice::unavailable);
  }
  EXPECT_FALSE(std::filesystem::exists(tools_ / "arguments"));
}

// Ending the program closes what is open: the portal's request is given up
// and a helper program is ended, each caller answered at once; later
// dialogs are not shown.
TEST_F(DesktopServicesTest, CloseAllEndsOpenDialogsAtOnce) {
  ASSERT_TRUE(bus_.start_fake_desktop(kFakeDesktop, {"--file-chooser", "silent"}));
  auto dialogs = make_desktop_dialogs(::velmora::test::process_tree(), connect(), env_);
  // pick_folder blocks until it is answered, so it runs on another thread while this one closes
  // the dialogs.
  auto picked = std::async(std::launch::async, [&] { return dialogs->pick_folder(test::may_wait(), {"open", std::nullopt}); });
  // Waits until the portal has the request. Closing sooner could refuse a dialog that was not open
  // yet, which is a different path from ending an open one.
  ASSERT_TRUE(bus_.wait_for_log("OpenFile title=open")) << bus_.log();
  dialogs->close_all();
  EXPECT_EQ(picked.get().error(), platform::kDialogsClosed);

  // A message shown by zenity (the portal has none) that nobody answers.
  const auto started = tools_ / "started";
  // Creating the marker file tells the test that the helper runs. The exec replaces the shell with
  // sleep, so ending the started process ends the sleeper too and leaves no child behind.
  std::ofstream(tools_ / "zenity") << "#!/bin/sh\n: > \"$TMPDIR/started\"\nexec sleep 600\n";
  ::chmod((tools_ / "zenity").c_str(), 0755);
  auto helper_dialogs = make_desktop_dialogs(::velmora::test::process_tree(), nullptr, env_);
  auto confirmed = std::async(std::launch::async, [&] { return helper_dialogs->confirm(test::may_wait(), {"t", "m", "a", "d"}); });
  // Polls for up to about 20 seconds, 2000 rounds of 10 ms, because the script has no other way to
  // report that it started.
  for (int i = 0; i < 2000 && !std::filesystem::exists(started); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(std::filesystem::exists(started));
  helper_dialogs->close_all();
  EXPECT_EQ(confirmed.get().value(), platform::ConfirmChoice::unavailable);

  // The marker is removed so that its absence at the end shows that neither later call started the
  // helper.
  std::filesystem::remove(started);
  // close_all is final for this object: both later calls answer at once, the message box with a
  // choice and the file dialog with an error.
  EXPECT_EQ(helper_dialogs->confirm(test::may_wait(), {"t", "m", "a", "d"}).value(), platform::ConfirmChoice::unavailable);
  EXPECT_EQ(helper_dialogs->save_file(test::may_wait(), {"t", std::nullopt, "a.txt", {}}).error(), platform::kDialogsClosed);
  EXPECT_FALSE(std::filesystem::exists(started));
}

// A real zenity, where one is installed, on a display of the test's own and
// in the desktop helpers' sandbox: it shows and answers the path typed into
// it, while what GTK keeps of the user's on its own (the recent files in
// the data home, dconf's file in the runtime folder; both made when zenity
// runs unconfined) is refused without failing the dialog.
TEST(RealZenity, ShowsAndAnswersInTheDesktopHelpersSandbox) {
  const char* search = std::getenv("PATH");
  const auto zenity = platform::find_executable_in_path("zenity", search ? search : "");
  if (!zenity) GTEST_SKIP() << "zenity is not installed";
  for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/xdotool"}) {
    if (!std::filesystem::exists(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  if (const auto& reason = platform::sandbox_unavailable_reason(::velmora::test::process_tree())) GTEST_SKIP() << "no child sandboxes here: " << *reason;
  if (platform::landlock_abi() == 0) GTEST_SKIP() << "no Landlock here: the helpers write as the user";
  // With -displayfd Xvfb picks a free display number itself and prints it once it is ready.
  // Reading that line therefore also waits for the server, and parallel runs do not fight over a
  // number.
  test::BackgroundProcess server({"/usr/bin/Xvfb", "-displayfd", "1", "-nolisten", "tcp"});
  const auto number = server.read_line();
  ASSERT_TRUE(number && !number->empty()) << server.err();
  const std::string display = ":" + *number;
  test::TempDir home;
  const auto runtime = home / "run";
  std::filesystem::create_directories(runtime);
  // The runtime folder has to belong to the user alone, as the XDG rules ask.
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  const auto picked = home / "pick.txt";
  test::write_file_text(picked, "picked");
  test::PrivateSessionBus bus;
  // The helper inherits this process's environment.
  const test::ScopedVariables session({{"DISPLAY", display},
                                       {"HOME", home.path().string()},
                                       {"XDG_DATA_HOME", (home / ".local" / "share").string()},
                                       {"XDG_CONFIG_HOME", (home / ".config").string()},
                                       {"XDG_CACHE_HOME", (home / ".cache").string()},
                                       {"XDG_RUNTIME_DIR", runtime.string()},
                                       {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                                       {"NO_AT_BRIDGE", "1"}});
  // The null bus sends the request straight to zenity. The display is named twice: here for the
  // lookup that decides whether a helper can show, and in the process environment for the helper
  // itself.
  auto dialogs = make_desktop_dialogs(::velmora::test::process_tree(), nullptr, environment({{"PATH", search}, {"DISPLAY", display}}));
  // open_file returns when the dialog is answered, and the answer is typed from this thread.
  auto answer = std::async(std::launch::async, [&] { return dialogs->open_file(test::may_wait(), {"RealZenityPick", {}}); });
  const test::EnvChanges on_display{{"DISPLAY", display}};
  const auto xdotool = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "/usr/bin/xdotool");
    return test::run_process(arguments, on_display, std::chrono::seconds(30));
  };
  // With --sync the search waits until a visible window with this title exists, so there is no
  // need to guess how long zenity takes to start.
  const auto window = xdotool({"search", "--sync", "--onlyvisible", "--name", "RealZenityPick"});
  // A failed ASSERT leaves the test, and the destructor of a future from std::async then waits for
  // its thread. Closing the dialogs first lets that thread finish.
  if (window.exit_code != 0 || window.out.empty()) dialogs->close_all();
  ASSERT_EQ(window.exit_code, 0) << window.err;
  // The search prints one window id a line, and the first is used.
  const std::string id = window.out.substr(0, window.out.find('\n'));
  EXPECT_EQ(xdotool({"windowfocus", "--sync", id}).exit_code, 0);
  // The location entry (its text selected, so typed anew each time), the
  // path typed, then the answer: again until it comes, as the chooser shows
  // before it takes keys.
  for (int attempt = 0; attempt < 10 && answer.wait_for(scaled(2s)) != std::future_status::ready; ++attempt) {
    for (const std::vector<std::string>& step : {std::vector<std::string>{"key", "ctrl+l"},
                                                 {"type", "--delay", "20", picked.string()},
                                                 {"key", "Return"}}) {
      EXPECT_EQ(xdotool(step).exit_code, 0) << step.front();
    }
  }
  // Gives up on a dialog that still has no answer, as get() below would otherwise go on waiting
  // for it.
  if (answer.wait_for(scaled(2s)) != std::future_status::ready) dialogs->close_all();
  const auto got = answer.get();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, std::optional<std::string>(picked.string()));
  EXPECT_FALSE(std::filesystem::exists(home / ".local" / "share" / "recently-used.xbel"));
  EXPECT_FALSE(std::filesystem::exists(runtime / "dconf" / "user"));
}

// Every menu entry pairs the id given to the handler with the label shown to the user. The icon is
// one pixel, so its data is exactly four bytes.
TrayDescription three_entries() {
  return {.id = "velmora",
          .title = "Zandel",
          .menu = {{"open_davore", "打开Zandel"}, {"toggle_theme", "切换主题"}, {"quit", "退出"}},
          .icon_width = 1,
          .icon_height = 1,
          .icon_rgba = {1, 2, 3, 4}};
}

TEST_F(DesktopServicesTest, TrayMenuEntryAndLeftClickReachTheirHandlers) {
  ASSERT_TRUE(bus_.start_fake_desktop(kFakeDesktop, {"--watcher", "--click", "切换主题", "--activate"}));
  // Declared before the tray, so it is destroyed after it: the handlers hold a reference to this
  // inbox.
  Inbox<std::string> events;
  auto tray = show_status_notifier(
      connect(), three_entries(),
      {.on_menu = [&](std::string_view id) { events.put("menu " + std::string(id)); },
       .on_activate = [&] { events.put("activate"); },
       .on_registered = [&](bool shown, std::string_view why) { events.put("shown " + std::to_string(shown) + std::string(why)); }});
  // The order is checked too: the tray reports that it is shown, with no reason attached, before
  // the click and the activation arrive. The fake desktop clicks by label, and the handler gets
  // the matching id.
  EXPECT_EQ(events.take(3), (std::vector<std::string>{"shown 1", "menu toggle_theme", "activate"})) << bus_.log();
  EXPECT_NE(bus_.log().find("Title Zandel"), std::string::npos) << bus_.log();
  // The clicked entry is the second of three and has number 2. Numbers start at 1 because the menu
  // protocol keeps 0 for the root.
  EXPECT_NE(bus_.log().find("Event clicked 2 切换主题"), std::string::npos) << bus_.log();
}

TEST_F(DesktopServicesTest, WithoutAWatcherThereIsNoTray) {
  Inbox<std::string> events;
  auto tray = show_status_notifier(connect(), three_entries(),
                                   {.on_menu = {}, .on_activate = {}, .on_registered = [&](bool shown, std::string_view why) {
                                      events.put(std::to_string(shown) + " " + std::string(why));
                                    }});
  // The bus works but nobody offers the watcher. The failure comes through the same callback as
  // success, with false and a reason.
  EXPECT_EQ(events.take(1), std::vector<std::string>{"0 no status-notifier watcher runs"});
}

TEST_F(DesktopServicesTest, ShortcutBoundThroughThePortalReportsPressAndRelease) {
  ASSERT_TRUE(bus_.start_fake_desktop(kFakeDesktop, {"--shortcuts", "bind"}));
  Inbox<std::string> presses;
  // Records what it is asked, so the empty list at the end proves that the portal alone served the
  // shortcut.
  auto fallback = std::make_shared<platform::RecordingShortcutRegistrar>();
  auto shortcuts = make_portal_shortcuts(connect(), limits_, fallback, [&](const platform::Accelerator& accelerator, bool pressed) {
    presses.put(accelerator.text() + (pressed ? " down" : " up"));
  });
  const auto alt_g = *platform::parse_accelerator("Alt+G");
  ASSERT_TRUE(shortcuts->register_shortcut(alt_g));
  EXPECT_TRUE(shortcuts->is_registered(alt_g));
  // The accelerator is reported in its normal form: the "Alt+G" that was parsed becomes
  // "Alt+KeyG", while the portal gets the trigger "ALT+g".
  EXPECT_EQ(presses.take(2), (std::vector<std::string>{"Alt+KeyG down", "Alt+KeyG up"}));
  EXPECT_NE(bus_.log().find("BindShortcuts Alt+KeyG ALT+g"), std::string::npos) << bus_.log();
  // A second registration is an error and does not end the first, which is still there to be
  // removed below.
  EXPECT_EQ(shortcuts->register_shortcut(alt_g).error(), "Alt+KeyG is already registered");

  ASSERT_TRUE(shortcuts->unregister_shortcut(alt_g));
  EXPECT_FALSE(shortcuts->is_registered(alt_g));
  // Giving up the shortcut closes its portal session, and the log is read without waiting for it.
  EXPECT_NE(bus_.log().find("Close /org/freedesktop/portal/desktop/session/"), std::string::npos) << bus_.log();
  EXPECT_EQ(shortcuts->unregister_shortcut(alt_g).error(), "Alt+KeyG is not registered");
  EXPECT_TRUE(fallback->requests().empty());
}

TEST_F(DesktopServicesTest, ShortcutRefusedByTheDesktopIsNotHeld) {
  ASSERT_TRUE(bus_.start_fake_desktop(kFakeDesktop, {"--shortcuts", "refuse"}));
  auto shortcuts = make_portal_shortcuts(connect(), limits_, std::make_shared<platform::RecordingShortcutRegistrar>(), {});
  const auto f1 = *platform::parse_accelerator("F1");
  const auto registered = shortcuts->register_shortcut(f1);
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error(), "the desktop refused the shortcut F1");
  EXPECT_FALSE(shortcuts->is_registered(f1));
  // A refused shortcut must not leave its session open either. The close may reach the log after
  // the error has been returned, so this check waits.
  EXPECT_TRUE(bus_.wait_for_log("Close /org/freedesktop/portal/desktop/session/")) << bus_.log();
}

TEST_F(DesktopServicesTest, WithoutTheShortcutPortalTheFallbackRegistrarServes) {
  ASSERT_TRUE(bus_.start_fake_desktop(kFakeDesktop, {"--file-chooser", "cancel"}));  // a portal without shortcuts
  auto fallback = std::make_shared<platform::RecordingShortcutRegistrar>();
  auto shortcuts = make_portal_shortcuts(connect(), limits_, fallback, {});
  const auto alt_t = *platform::parse_accelerator("Alt+T");
  ASSERT_TRUE(shortcuts->register_shortcut(alt_t));
  // The caller asks the same object whichever registrar holds the shortcut.
  EXPECT_TRUE(shortcuts->is_registered(alt_t));
  EXPECT_EQ(fallback->requests(), std::vector<std::string>{"register Alt+KeyT"});
}

// Modifiers become upper-case names, with Super turned into LOGO, and keys become X keysym names:
// the backquote is grave and the numeric pad's 5 is KP_5. Letters are lower case, since the
// upper-case name is a keysym of its own.
TEST(PortalTrigger, NamesModifiersAndKeysAsTheDesktopReadsThem) {
  const std::pair<const char*, const char*> cases[] = {
      {"Alt+G", "ALT+g"},           {"F1", "F1"},           {"Alt+`", "ALT+grave"},
      {"Ctrl+Shift+1", "CTRL+SHIFT+1"}, {"Super+Space", "LOGO+space"}, {"Alt+PageUp", "ALT+Page_Up"},
      {"Ctrl+Numpad5", "CTRL+KP_5"}, {"Alt+'", "ALT+apostrophe"}, {"Shift+BracketLeft", "SHIFT+bracketleft"},
  };
  for (const auto& [text, trigger] : cases) {
    EXPECT_EQ(portal_trigger(*platform::parse_accelerator(text)), trigger) << text;
  }
}

}  // namespace
}  // namespace velmora::desktop_services
