// The desktop clipboard through xclip on a private X server (Xvfb), and its
// clear refusals without a display or a tool.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include "platform/desktop_clipboard.hpp"
#include "platform/executable_lookup.hpp"
#include "support/files.hpp"
#include "support/process_tree.hpp"

extern char** environ;

namespace velmora::platform {
namespace {

// An X server of our own on a display it picks itself (-displayfd), so tests
// never meet another server. Stopped with the fixture.
class PrivateXServer {
 public:
  PrivateXServer() {
    const auto xvfb = find_executable_in_path("Xvfb");
    if (!xvfb) return;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 3);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {xvfb->string(), "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "64x64x24"};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int spawned = ::posix_spawn(&pid_, xvfb->c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (spawned != 0) {
      pid_ = -1;
      ::close(ends[0]);
      return;
    }
    // The server writes its display number once it accepts clients.
    std::string number;
    char c;
    while (::read(ends[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(ends[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~PrivateXServer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

EnvLookup environment_of(std::map<std::string, std::string> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    const auto found = values.find(std::string(name));
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(DesktopClipboard, RoundTripsThroughXclipOnAPrivateDisplay) {
  if (!find_executable_in_path("xclip")) GTEST_SKIP() << "xclip is not installed";
  PrivateXServer server;
  if (server.display().empty()) GTEST_SKIP() << "no X server (Xvfb) could be started";
  const char* path = std::getenv("PATH");
  DesktopClipboard clipboard(::velmora::test::process_tree(),
                             environment_of({{"DISPLAY", server.display()}, {"PATH", path ? path : ""}}));
  ASSERT_EQ(clipboard.unavailable_reason(), std::nullopt);

  // Bytes that are not text: a NUL and high bytes must survive.
  const std::string png("\x89PNG\r\n\x1a\n\0\xff data", 15);
  ASSERT_TRUE(clipboard.open());
  EXPECT_TRUE(clipboard.empty());
  EXPECT_TRUE(clipboard.set(kClipboardPng, bytes_of(png)));
  clipboard.close();
  EXPECT_EQ(clipboard.get(kClipboardPng), bytes_of(png));
  EXPECT_EQ(clipboard.formats(), std::vector<std::string>{std::string(kClipboardPng)});

  // A DIB travels as a BMP file and comes back as the same DIB.
  const std::vector<std::uint8_t> dib = {40, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0, 4, 0, 0, 0,
                                         0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 255, 0};
  ASSERT_TRUE(clipboard.open());
  EXPECT_TRUE(clipboard.set(kClipboardDib, dib));
  clipboard.close();
  EXPECT_EQ(clipboard.get(kClipboardDib), dib);

  const std::string text = "粘贴 me";
  ASSERT_TRUE(clipboard.open());
  EXPECT_TRUE(clipboard.set(kClipboardText, bytes_of(text)));
  clipboard.close();
  EXPECT_EQ(clipboard.get(kClipboardText), bytes_of(text));
  EXPECT_EQ(clipboard.get(kClipboardPng), std::nullopt);
}

TEST(DesktopClipboard, WithoutADisplayOrAToolItRefusesSayingWhy) {
  test::TempDir empty_path;
  // The tools are looked up on the system's folders (stood in for here),
  // whatever the user's PATH holds.
  const struct {
    std::map<std::string, std::string> env;
    std::string system_path;
    std::string reason;
  } cases[] = {
      {{{"PATH", "/usr/bin:/bin"}}, "/usr/bin:/bin", "no desktop clipboard: neither WAYLAND_DISPLAY nor DISPLAY is set"},
      {{{"PATH", "/usr/bin:/bin"}, {"DISPLAY", ""}}, "/usr/bin:/bin",
       "no desktop clipboard: neither WAYLAND_DISPLAY nor DISPLAY is set"},
      {{{"PATH", "/usr/bin:/bin"}, {"DISPLAY", ":99"}}, empty_path.path().string(),
       "xclip (package xclip) was not found on PATH"},
      {{{"PATH", "/usr/bin:/bin"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":99"}}, empty_path.path().string(),
       "wl-copy (package wl-clipboard) was not found on PATH"},
  };
  for (const auto& c : cases) {
    ::setenv("VELMORA_TEST_SYSTEM_PATH", c.system_path.c_str(), 1);
    DesktopClipboard clipboard(::velmora::test::process_tree(), environment_of(c.env));
    EXPECT_EQ(clipboard.unavailable_reason(), c.reason);
    EXPECT_FALSE(clipboard.open());
    EXPECT_FALSE(clipboard.set(kClipboardText, bytes_of("x")));
    EXPECT_EQ(clipboard.get(kClipboardText), std::nullopt);
    ::unsetenv("VELMORA_TEST_SYSTEM_PATH");
  }
}

}  // namespace
}  // namespace velmora::platform
