// System notifications: what reaches the notification service, the icon,
// the notify-send form, and canvas activations.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <future>

#include "platform/notifier.hpp"
#include "support/scoped_variables.hpp"
#include "windows/notification_icon/notification_icon.hpp"
#include "windows/system_notifications.hpp"
#include "windows_fixture.hpp"
#include "support/process_tree.hpp"

namespace velmora::windows::testing {
namespace {

using namespace std::chrono_literals;

// notify-send runs under it (coreutils, on every Debian system).
const std::filesystem::path kStdbuf = "/usr/bin/stdbuf";

// A stand-in's note of its arguments, in the one folder of the user's a
// notification helper may change: the temporary folder TMPDIR names.
constexpr std::string_view kNoteArguments = "echo \"$@\" > \"$TMPDIR/asked\"\n";

void write_script(const std::filesystem::path& path, std::string_view body) {
  // The stream is a temporary and closes with this statement. That matters because Linux refuses
  // to run a file that is still open for writing.
  std::ofstream(path) << "#!/bin/sh\n" << body;
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

class SystemNotificationsTest : public WindowsTest {
 protected:
  std::filesystem::path icon() const { return root() / "state" / "com.velmora.app" / "harness-notification-icon.png"; }
  platform::SystemNotification last_shown() {
    const auto shown = notifier().shown();
    // back() on an empty list is undefined, so a missing notification ends the test with an
    // exception that says so.
    if (shown.empty()) throw std::runtime_error("nothing shown");
    return shown.back();
  }
};

TEST_F(SystemNotificationsTest, TheServiceGetsTheIdentityTextsAndIcon) {
  // The blanks around the title are dropped. Quotes and markup in the body reach the service
  // unchanged.
  const Answer answer = call("show_system_notification", {{"title", "  渲染完成  "}, {"body", "Body 'quoted' <b>"}});
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value, nullptr);
  const auto shown = last_shown();
  EXPECT_EQ(shown.app_id, "com.velmora.app.notifications");
  EXPECT_EQ(shown.display_name, "Zandel");
  EXPECT_EQ(shown.protocol, "com.velmora.app.canvas-notification");
  EXPECT_EQ(shown.activation_flag, "--notification-open-canvas");
  EXPECT_EQ(shown.executable, executable());
  EXPECT_EQ(shown.icon, icon());
  EXPECT_EQ(shown.title, "渲染完成");
  EXPECT_EQ(shown.body, "Body 'quoted' <b>");
  EXPECT_EQ(shown.canvas_address, "");  // not clickable
  // The icon file is in place, with the embedded bytes, by the time the command has answered.
  EXPECT_EQ(read_file_text(icon()), notification_icon_png);
}

// std::string(count, char) repeats a single byte, but a character such as "字" takes three in
// UTF-8.
std::string repeated(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST_F(SystemNotificationsTest, LongTextsAreCutByCharacters) {
  // The title is 100 characters or 300 bytes and is cut to 96 characters, 288 bytes. A limit of 96
  // bytes would have left just 32 characters. The body goes from 500 to 420.
  ASSERT_TRUE(call("show_system_notification", {{"title", repeated("字", 100)}, {"body", std::string(500, 'b')}}).ok);
  const auto shown = last_shown();
  EXPECT_EQ(shown.title, repeated("字", 96));
  EXPECT_EQ(shown.body, std::string(420, 'b'));
}

TEST_F(SystemNotificationsTest, CanvasAddressesKeepOnlyValidIds) {
  // An id may have up to 128 letters, digits, underscores or hyphens. A bad one does not fail the
  // command: the id is left out and the address ends after "open/", so the notification can still
  // be clicked. That differs from giving no canvasId, where the address is empty.
  const struct {
    std::string id;
    std::string address;
  } cases[] = {
      {"canvas_1-A", "com.velmora.app.canvas-notification://open/canvas_1-A"},
      {"", "com.velmora.app.canvas-notification://open/"},
      {std::string(128, 'c'), "com.velmora.app.canvas-notification://open/" + std::string(128, 'c')},
      {std::string(129, 'c'), "com.velmora.app.canvas-notification://open/"},
      {"has space", "com.velmora.app.canvas-notification://open/"},
      {"画布", "com.velmora.app.canvas-notification://open/"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(call("show_system_notification", {{"title", "t"}, {"body", "b"}, {"canvasId", c.id}}).ok);
    EXPECT_EQ(last_shown().canvas_address, c.address) << c.id;
  }
}

TEST_F(SystemNotificationsTest, TheIconIsRestoredWhenChangedAndLeftAloneOtherwise) {
  ASSERT_TRUE(call("show_system_notification", {{"title", "t"}, {"body", "b"}}).ok);
  // The icon is dated a day back so that a rewrite would show: two writes close together could
  // carry nearly the same time.
  const auto old_time = std::filesystem::file_time_type::clock::now() - 24h;
  std::filesystem::last_write_time(icon(), old_time);
  ASSERT_TRUE(call("show_system_notification", {{"title", "t"}, {"body", "b"}}).ok);
  EXPECT_EQ(std::filesystem::last_write_time(icon()), old_time);

  // The content decides whether the icon is written again, and a missing file, as tested below, is
  // treated the same way.
  std::ofstream(icon()) << "altered";
  ASSERT_TRUE(call("show_system_notification", {{"title", "t"}, {"body", "b"}}).ok);
  EXPECT_EQ(read_file_text(icon()), notification_icon_png);
  std::filesystem::remove(icon());
  ASSERT_TRUE(call("show_system_notification", {{"title", "t"}, {"body", "b"}}).ok);
  EXPECT_EQ(read_file_text(icon()), notification_icon_png);
}

TEST(NotificationIcon, IsA128PixelRgbaPng) {
  // A PNG begins with 8 bytes of signature and a 25 byte IHDR chunk, 33 in all, so the offsets
  // read below lie within the data.
  ASSERT_GT(notification_icon_png.size(), 33u);
  EXPECT_EQ(notification_icon_png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
  // Each byte goes through uint8_t first, because char may be signed: 0x80 would widen to
  // 0xFFFFFF80 instead of 128. The bytes 00 00 00 80 give 128.
  const auto be32 = [](std::string_view bytes) {
    return (std::uint32_t(std::uint8_t(bytes[0])) << 24) | (std::uint32_t(std::uint8_t(bytes[1])) << 16) |
           (std::uint32_t(std::uint8_t(bytes[2])) << 8) | std::uint32_t(std::uint8_t(bytes[3]));
  };
  EXPECT_EQ(notification_icon_png.substr(12, 4), "IHDR");
  // Offset 16 follows the signature (8), the chunk length (4) and its type (4). The width is there
  // and the height is 4 bytes later.
  EXPECT_EQ(be32(notification_icon_png.substr(16)), 128u);
  EXPECT_EQ(be32(notification_icon_png.substr(20)), 128u);
  EXPECT_EQ(notification_icon_png[24], 8);  // bits per channel
  EXPECT_EQ(notification_icon_png[25], 6);  // RGBA
}

TEST_F(SystemNotificationsTest, ActivationsAreExactlyThreeArgumentsForThisApplication) {
  const std::string prefix = "com.velmora.app.canvas-notification://open/";
  // The program's own name counts as one of the three arguments. The flag must match exactly, the
  // prefix must be this application's, and the id follows the same rules as in an address. Here a
  // bad id refuses the activation, whereas showing a notification just drops it.
  const struct {
    std::vector<std::string> args;
    bool accepted;
  } cases[] = {
      {{"velmora", "--notification-open-canvas", prefix + "c1"}, true},
      {{"velmora", "--notification-open-canvas", prefix}, true},
      {{"velmora", "--notification-open-canvas", prefix + "c1", "more"}, false},
      {{"velmora", "--notification-open-canvas"}, false},
      {{"velmora", "--notification-open-canvas=x", prefix + "c1"}, false},
      {{"velmora", "--notification-open-canvas", "com.velmora.rhino.beta.canvas-notification://open/c1"}, false},
      {{"velmora", "--notification-open-canvas", prefix + std::string(129, 'c')}, false},
      {{"velmora", "--notification-open-canvas", prefix + "c/1"}, false},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so the count below belongs to this case alone.
    clear_events();
    // The handler runs on the application's loop, and its result says whether the arguments were
    // an activation.
    EXPECT_EQ(on_loop([&] { return handle_notification_activation(handle(), c.args); }), c.accepted)
        << c.args.back();
    // A refused activation sends no event, so the main window is not told of it.
    EXPECT_EQ(events().size(), c.accepted ? 1u : 0u) << c.args.back();
  }
  // The last accepted one is kept: the empty id.
  EXPECT_EQ(call("take_canvas_notification_activation").value, "");
  // Taking an activation also removes it. Null means that nothing is waiting, unlike the empty
  // text, which is an activation without an id.
  EXPECT_EQ(call("take_canvas_notification_activation").value, nullptr);

  // A newer activation replaces one not yet taken.
  on_loop([&] { handle_notification_activation(handle(), {"velmora", "--notification-open-canvas", prefix + "a"}); });
  on_loop([&] { handle_notification_activation(handle(), {"velmora", "--notification-open-canvas", prefix + "b"}); });
  // Both activations send their event, although just the newer id is kept. The last case of the
  // loop cleared the list and added nothing to it.
  EXPECT_EQ(events(), (std::vector<std::string>{"main:notification-open-canvas", "main:notification-open-canvas"}));
  EXPECT_EQ(call("take_canvas_notification_activation").value, "b");
}

platform::SystemNotification notification_for(std::filesystem::path executable, std::string canvas_address) {
  platform::SystemNotification notification;
  notification.app_id = "com.velmora.app.notifications";
  notification.display_name = "Zandel";
  notification.protocol = "x.canvas-notification";
  notification.activation_flag = "--notification-open-canvas";
  notification.executable = std::move(executable);
  notification.icon = "/tmp/icon.png";
  // The leading hyphen is deliberate test data: without "--" before it, notify-send would read the
  // title as an option.
  notification.title = "-title";
  notification.body = "body";
  notification.canvas_address = std::move(canvas_address);
  notification.action_text = "打开画布";
  return notification;
}

TEST(NotifySend, ArgumentsForPlainAndCanvasNotifications) {
  platform::SystemNotification notification = notification_for("/opt/velmora", "");
  // An empty canvas address means no actions and no id to print.
  EXPECT_EQ(platform::notify_send_arguments(notification),
            (std::vector<std::string>{"--app-name=Zandel", "--icon=/tmp/icon.png", "--", "-title", "body"}));
  notification.canvas_address = "p://open/c1";
  // With an address there are two actions of the same text: "default" is the click on the
  // notification itself, "open-canvas" a button. --print-id makes the id the first line of output,
  // ahead of the action's name.
  EXPECT_EQ(platform::notify_send_arguments(notification),
            (std::vector<std::string>{"--app-name=Zandel", "--icon=/tmp/icon.png", "--print-id",
                                      "--action=default=打开画布", "--action=open-canvas=打开画布", "--", "-title",
                                      "body"}));
}

TEST(NotifySend, AFailureIsItsTrimmedStandardError) {
  TempDir dir;
  // The blanks around the message are there to be trimmed, and the exit code 1 is what marks the
  // failure.
  write_script(dir.path() / "notify-send", "echo '  no notification daemon  ' >&2\nexit 1\n");
  platform::DesktopNotifier notifier(::velmora::test::process_tree(), dir.path() / "notify-send", kStdbuf);
  const auto shown = notifier.show(notification_for("/opt/velmora", ""));
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error(), "no notification daemon");
}

TEST(NotifySend, AFailureNamesTheMissingServiceOrBus) {
  // A known cause puts a plain text first and keeps the original message, trimmed, in parentheses.
  // An unknown one is passed on as it is, apart from the trimming.
  const std::pair<std::string_view, std::string> cases[] = {
      {"GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: The name org.freedesktop.Notifications was not "
       "provided by any .service files\n",
       std::string(platform::kNoNotificationServiceText) +
           " (GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: The name org.freedesktop.Notifications was not "
           "provided by any .service files)"},
      {"Could not connect: No such file or directory\n",
       std::string(platform::kNoSessionBusText) + " (Could not connect: No such file or directory)"},
      {"  something else  ", "something else"},
  };
  for (const auto& [errors, text] : cases) EXPECT_EQ(platform::notify_send_failure_text(errors), text);
}

TEST(NotifySend, AClickOnACanvasNotificationLaunchesTheActivation) {
  TempDir dir;
  // Set before the scripts run, since they write "asked" into the folder that TMPDIR names.
  const test::ScopedVariables temporary({{"TMPDIR", dir.path().string()}});
  const auto launched = dir.path() / "launched";
  // A named pipe makes the test wait without polling: opening it to read blocks until the launched
  // script opens it to write, and the other way round.
  ASSERT_EQ(::mkfifo(launched.c_str(), 0600), 0);
  // The service reports the id, then the user's click on the body.
  write_script(dir.path() / "notify-send", std::string(kNoteArguments) + "echo 17\necho default\n");
  // printf uses its format again for each argument, so each one ends in a bar. The bars show where
  // the arguments are divided and how many there were.
  write_script(dir.path() / "velmora", "printf '%s|' \"$@\" > \"" + launched.string() + "\"\n");
  // The notifier stays while the user acts: dropping it ends the notifications still open.
  platform::DesktopNotifier notifier(::velmora::test::process_tree(), dir.path() / "notify-send", kStdbuf);
  ASSERT_TRUE(notifier.show(notification_for(dir.path() / "velmora", "x.canvas-notification://open/c9")));
  // Reading the pipe waits for the launched program to write it.
  auto reading = std::async(std::launch::async, [&] { return read_file_text(launched); });
  const auto status = reading.wait_for(30s);
  // Opening the pipe for writing and closing it gives the blocked reader an end of file. Without
  // this, the future from std::async would wait in its destructor, and a failed test would hang
  // instead of ending.
  if (status != std::future_status::ready) std::ofstream{launched};  // lets the reader go
  ASSERT_EQ(status, std::future_status::ready);
  // Exactly two arguments arrive, the flag and the address. With the program's name before them
  // they are the three that handle_notification_activation expects.
  EXPECT_EQ(reading.get(), "--notification-open-canvas|x.canvas-notification://open/c9|");
  EXPECT_NE(read_file_text(dir.path() / "asked").find("--print-id"), std::string::npos);
}

TEST(NotifySend, WithoutTheProgramNotificationsFailSayingWhy) {
  TempDir dir;
  // PATH is this one folder, empty at first, and other variables count as unset, so a notify-send
  // installed on the machine is not found.
  const auto env = [&](std::string_view name) -> std::optional<std::string> {
    if (name == "PATH") return dir.path().string();
    return std::nullopt;
  };
  const auto notifier = platform::make_system_notifier(::velmora::test::process_tree(), env);
  // Making the notifier succeeded without the program; its absence is reported by each show
  // instead.
  const auto shown = notifier->show(notification_for("/opt/velmora", ""));
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error(), platform::kNotifySendMissingText);
  // Once the program is installed, the same notifier's next notification
  // reaches it (through stdbuf).
  std::filesystem::create_symlink(kStdbuf, dir.path() / "stdbuf");
  // The script needs TMPDIR in its real environment; the env function above answers just the
  // notifier's own lookups.
  const test::ScopedVariables temporary({{"TMPDIR", dir.path().string()}});
  write_script(dir.path() / "notify-send", kNoteArguments);
  // The notifier is the one that failed before, so the programs are looked up again for each
  // notification and not once when it is made.
  ASSERT_TRUE(notifier->show(notification_for("/opt/velmora", "")));
  // echo joins the arguments with blanks and adds the newline. They are those of the plain form,
  // without --print-id or actions.
  EXPECT_EQ(read_file_text(dir.path() / "asked"), "--app-name=Zandel --icon=/tmp/icon.png -- -title body\n");
}

}  // namespace
}  // namespace velmora::windows::testing
