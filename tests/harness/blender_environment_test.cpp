// Locating Blender: a probe shell run with the places as arguments, fake
// installs in temporary folders, and a fake shell for the probe's failures.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>

#include "harness/blender/blender_environment.hpp"
#include "conversations/conversation_id.hpp"
#include "harness_fixture.hpp"
#include "platform/program_names.hpp"
#include "platform/system_services.hpp"
#include "support/time_factor.hpp"

namespace velmora::harness {
namespace {

using namespace std::chrono_literals;

// Creates missing parent folders, writes a shell script and gives its owner all permissions, since
// a file without the execute bit could not be run. An existing file at the path is overwritten,
// which lets one fake shell change its body from case to case. Returning the path allows use
// inside an expression.
std::filesystem::path write_program(const std::filesystem::path& path, const std::string& body = "exit 0\n") {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n" << body;
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

core::Json found(const std::filesystem::path& path) { return core::Json{{"executable", path.string()}}; }
// Finding nothing is also an answer: executable is null and detail carries the text, whereas a hit
// has no detail key.
const core::Json kNotFound{{"detail", std::string(kBlenderNotFoundText)}, {"executable", nullptr}};

TEST(BlenderEnvironment, ProbeTakesTheFirstPlaceThatHoldsBlender) {
  test::TempDir dir;
  const auto on_path = write_program(dir / "bin/blender");
  const auto older = write_program(dir / "opt/blender-3.6-linux-x64/blender");
  const auto newer = write_program(dir / "opt/blender-4.2-linux-x64/blender");
  // The times run against the version numbers: 3.6 is stamped now and 4.2 an hour ago. Expecting
  // 3.6 below therefore shows that the modification time decides between release folders, not the
  // name.
  std::filesystem::last_write_time(older, std::filesystem::file_time_type::clock::now());
  std::filesystem::last_write_time(newer, std::filesystem::file_time_type::clock::now() - 1h);
  std::ofstream(dir / "plain/blender") << "not a program";  // not executable
  // A folder with the program's name usually has its execute bit set, so a test of that bit alone
  // would take it for Blender.
  std::filesystem::create_directories(dir / "folder/blender");
  std::filesystem::create_directories(dir / "empty");

  const std::filesystem::path shell(platform::kProbeShell);
  // In the first case the second candidate wins although opt also holds installs, so candidates
  // come before release folders. In the second no candidate fits, the empty folder is passed over
  // and opt supplies the answer. The last two end in the not-found answer, even with both lists
  // empty.
  const struct {
    std::vector<std::filesystem::path> candidates;
    std::vector<std::filesystem::path> release_folders;
    core::Json expected;
  } cases[] = {
      {{dir / "missing/blender", dir / "bin/blender"}, {dir / "opt"}, found(on_path)},
      {{dir / "plain/blender", dir / "folder/blender"}, {dir / "empty", dir / "opt"}, found(older)},
      {{dir / "plain/blender"}, {dir / "empty", dir / "missing"}, kNotFound},
      {{}, {}, kNotFound},
  };
  for (const auto& c : cases) {
    auto answer = locate_blender(::velmora::test::process_tree(), {shell, c.candidates, c.release_folders, 10s});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, c.expected);
  }
}

TEST(BlenderEnvironment, ProbePlacesComeFromTheEnvironment) {
  const auto probe = blender_probe_for(
      [](std::string_view name) -> std::optional<std::string> {
        // Of the four PATH entries the relative one and the empty one are dropped, which leaves
        // /usr/local/bin and /home/u/bin.
        if (name == "PATH") return "relative/bin:/usr/local/bin::/home/u/bin";
        if (name == "HOME") return "/home/u";
        return std::nullopt;
      },
      5s);
  // The order is part of the expectation, because the probe takes the first hit: PATH entries in
  // their own order, then the fixed places, some of them built from HOME.
  const std::vector<std::filesystem::path> expected_candidates{
      "/usr/local/bin/blender",
      "/home/u/bin/blender",
      "/snap/bin/blender",
      "/var/lib/flatpak/exports/bin/org.blender.Blender",
      "/home/u/.local/share/flatpak/exports/bin/org.blender.Blender",
      "/home/u/.local/share/Steam/steamapps/common/Blender/blender",
      "/home/u/.local/bin/blender"};
  EXPECT_EQ(probe.candidates, expected_candidates);
  EXPECT_EQ(probe.release_folders,
            (std::vector<std::filesystem::path>{"/opt", "/home/u/.local/opt", "/home/u/Applications"}));
  EXPECT_EQ(probe.limit, 5s);
}

TEST(BlenderEnvironment, ProbeFailuresAndItsTimeLimit) {
  test::TempDir dir;
  const auto pid_file = dir / "pid";
  // The script leaves its pid before it hangs, so the existence of pid_file later tells which
  // cases have a sleep to look for.
  const std::string record_pid = "echo $$ > '" + pid_file.string() + "'\n";
  // A probe that ends on its own gets a bound it can always meet, so a slow
  // shell start on a busy machine is never taken for a hang; one that hangs
  // is cut off after a short limit that has to pass.
  const auto ends = test::scaled(10s);
  const std::chrono::milliseconds hangs = 300ms;
  // A non-zero exit counts as failure even though a path was printed, and so does death by signal.
  // With exec the sleep replaces the shell and holds the output open; in the last case the end of
  // output must not be taken for the end of the program.
  const struct {
    std::string shell_body;
    std::chrono::milliseconds limit;
    std::string error;
  } cases[] = {
      {"echo /bin/sh\nexit 3\n", ends, std::string(kBlenderProbeFailedText)},
      {"kill -9 $$\n", ends, std::string(kBlenderProbeFailedText)},
      {record_pid + "exec sleep 30.0417\n", hangs, std::string(kBlenderProbeTimedOutText)},
      // Output closed early, the program still running.
      {record_pid + "exec >/dev/null\nsleep 30.0419\n", hangs, std::string(kBlenderProbeTimedOutText)},
  };
  for (const auto& c : cases) {
    // Removed first, or a pid left by an earlier round would send a case without a sleep into the
    // search below.
    std::filesystem::remove(pid_file);
    const auto shell = write_program(dir / "fake-shell", c.shell_body);
    auto answer = locate_blender(::velmora::test::process_tree(), {shell, {}, {}, c.limit});
    ASSERT_FALSE(answer.has_value()) << c.shell_body;
    EXPECT_EQ(answer.error(), c.error) << c.shell_body;
    if (std::filesystem::exists(pid_file)) {
      // The probe's sandbox was ended; its sleep (found by its unusual
      // duration, as its own pid belongs to the sandbox) goes with it.
      const std::string duration = c.shell_body.substr(c.shell_body.find("sleep ") + 6, 7);
      for (const pid_t pid : testing::processes_running(duration)) {
        EXPECT_TRUE(testing::process_ends(pid)) << c.shell_body;
      }
    }
  }
  auto missing = locate_blender(::velmora::test::process_tree(), {dir / "no-shell", {}, {}, ends});
  ASSERT_FALSE(missing.has_value());
  // Error 2 is "no such file": a shell that can't be started reports the system's reason rather
  // than the probe's own failure text.
  EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos) << missing.error();
}

TEST(BlenderEnvironment, CommandAnswersTheMainWindowOnly) {
  testing::HarnessApp h;
  test::TempDir bin;
  const auto blender = write_program(bin / "blender");
  // Points HOME and PATH at temporary folders before the command runs. PATH entries are tried
  // first, so a Blender installed on the test machine in one of the fixed places can't win.
  h.app->handle().services().set_environment(
      [home = h.home.path(), path = bin.path().string()](std::string_view name) -> std::optional<std::string> {
        if (name == "HOME") return home.string();
        if (name == "PATH") return path;
        return std::nullopt;
      });
  const core::Json args{{"conversationId", "chat-conversation-1"}};
  EXPECT_EQ(h.app->call_ok("desktop_harness_blender_environment", args), found(blender));
  // The same valid conversation is refused when the call comes from a note window.
  EXPECT_EQ(h.app->call("desktop_harness_blender_environment", args, "note_1").error(), conversations::kInvalidConversationText);
}

}  // namespace
}  // namespace velmora::harness
