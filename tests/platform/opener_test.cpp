// The system opener waits for its launcher, a bounded while, and reports how
// it ended; started without waiting, it answers at once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/opener.hpp"
#include "support/files.hpp"
#include "support/may_wait.hpp"
#include "support/process_tree.hpp"

namespace velmora::platform {
namespace {

std::filesystem::path write_launcher(const std::filesystem::path& dir, std::string_view body) {
  const auto path = dir / "xdg-open";
  std::ofstream(path) << "#!/bin/sh\n" << body;
  ::chmod(path.c_str(), 0700);
  return path;
}

TEST(ProgramOpener, AnswersHowTheLauncherEnded) {
  test::TempDir dir;
  const auto seen = dir.path() / "seen";
  struct Case {
    std::string name;
    std::string script;
    std::string target;
    std::optional<std::string> error;  // nothing: success
  };
  const auto launcher = (dir.path() / "xdg-open").string();
  const std::vector<Case> cases = {
      {"opened", "printf '%s' \"$1\" > '" + seen.string() + "'\n", "/tmp/a file", std::nullopt},
      {"missing file", "exit 2\n", "/no/such/file",
       "Launcher \"" + launcher + "\" \"/no/such/file\" failed with exit status: 2"},
      {"option-like target", "exit 4\n", "-x", "Launcher \"" + launcher + "\" \"./-x\" failed with exit status: 4"},
      {"killed", "kill -9 $$\n", "/a", "Launcher \"" + launcher + "\" \"/a\" failed with signal: 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramOpener opener(::velmora::test::process_tree(), write_launcher(dir.path(), c.script));
    const auto opened = opener.open(test::may_wait(), c.target);
    if (!c.error) {
      ASSERT_TRUE(opened) << opened.error();
      std::ifstream in(seen);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.target);
    } else {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error(), *c.error);
    }
  }
}

TEST(ProgramOpener, AProgramThatCannotStartGivesTheSystemsText) {
  ProgramOpener opener(::velmora::test::process_tree(), "/no/such/launcher");
  for (const auto& opened : {opener.open(test::may_wait(), "/a"), opener.start("/a")}) {
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().find("(os error 2)"), std::string::npos) << opened.error();
  }
}

// A launcher that stays (a viewer in the foreground) holds no caller for
// long: open() answers once its verdict limit has passed, start() at once,
// and each launcher gets its target.
TEST(ProgramOpener, ALauncherThatStaysOpenHoldsNoCaller) {
  test::TempDir dir;
  const auto seen = dir.path() / "seen";
  const auto launcher = write_launcher(dir.path(), "echo \"$1\" >> '" + seen.string() + "'\nexec sleep 20\n");
  ProgramOpener opener(::velmora::test::process_tree(), launcher, std::chrono::milliseconds(200));
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(opener.open(test::may_wait(), "/first"));
  ASSERT_TRUE(opener.start("/second"));
  // Far below the launcher's 20 s, even on a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  std::string text;
  for (int tries = 0; tries < 200 && text != "/first\n/second\n"; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream in(seen);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_EQ(text, "/first\n/second\n");
}

}  // namespace
}  // namespace velmora::platform
