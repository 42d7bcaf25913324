// The one spawner: what a child inherits, its process group, that it dies
// with its parent (also when the thread that asked for it has ended), and
// the write confinement a child can be given.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <thread>

#include "platform/child_process.hpp"
#include "platform/duplex_child.hpp"
#include "platform/landlock.hpp"
#include "platform/spawn.hpp"
#include "support/files.hpp"
#include "support/process_tree.hpp"

namespace velmora::platform {
namespace {

using namespace std::chrono_literals;

constexpr const char* kHelperVariable = "VELMORA_SPAWN_TEST_HELPER";

// Helper mode of this test program: asks for `sleep 300` from a thread that
// then ends, prints the child's pid and waits to be killed.
[[maybe_unused]] const bool kHelper = [] {
  if (std::getenv(kHelperVariable) == nullptr) return false;
  pid_t child = -1;
  std::thread([&] {
    SpawnRequest request;
    request.program = "/bin/sleep";
    request.arguments = {"300"};
    auto spawned = spawn_process(::velmora::test::process_tree(), ChildKind::harness_worker, request);
    child = spawned ? *spawned : -1;
  }).join();
  std::cout << child << std::endl;
  while (true) ::pause();
}();

bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && line[close + 2] != 'Z' && line[close + 2] != 'X';
}

bool gone_within(pid_t pid, std::chrono::seconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (alive(pid)) {
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A process that holds no descriptor: gone, a zombie, or on its way out
// (the kernel closes an exiting process's files before it becomes a zombie).
bool holds_no_descriptors(pid_t pid) {
  std::error_code error;
  std::filesystem::directory_iterator descriptors("/proc/" + std::to_string(pid) + "/fd", error);
  return error || descriptors == std::filesystem::directory_iterator();
}

std::set<int> open_descriptors(pid_t pid) {
  std::set<int> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    found.insert(std::stoi(entry.path().filename().string()));
  }
  return found;
}

// Descriptors opened the careless way (no close-on-exec), as a library might.
TEST(Spawn, AChildGetsItsThreeStreamsAndNothingElse) {
  const int file = ::open("/dev/null", O_RDONLY);
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(file, 0);
  ASSERT_GE(socket, 0);
  // Unconfined, so the listing is the program's own (a sandbox's first
  // process is bubblewrap).
  DuplexChildSpec spec;
  spec.kind = ChildKind::handed_to_user;
  spec.program = "/bin/sleep";
  spec.arguments = {"30"};
  auto child = DuplexChild::start(::velmora::test::process_tree(), spec);
  ::close(file);
  ::close(socket);
  ASSERT_TRUE(child) << child.error();
  // The exec has happened once start returns, but the program may briefly
  // hold files of its own while it starts (sleep reads its locale): wait for
  // it to settle. An inherited descriptor would stay open for good.
  std::set<int> listing;
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  do {
    listing = open_descriptors((*child)->pid());
    if (listing == std::set<int>{0, 1, 2}) break;
    std::this_thread::sleep_for(10ms);
  } while (std::chrono::steady_clock::now() < give_up);
  EXPECT_EQ(listing, (std::set<int>{0, 1, 2}));
  EXPECT_EQ(::getpgid((*child)->pid()), (*child)->pid());
}

TEST(Spawn, AProgramThatCannotRunIsAnErrorNotAChild) {
  SpawnRequest missing;
  missing.program = "/nonexistent/program";
  EXPECT_EQ(spawn_process(::velmora::test::process_tree(),
                          ChildKind::media_tool, missing).error(), "No such file or directory (os error 2)");
  EXPECT_EQ(spawn_process(::velmora::test::process_tree(),
                          ChildKind::handed_to_user, missing).error(), "No such file or directory (os error 2)");
  SpawnRequest elsewhere;
  elsewhere.program = "/bin/true";
  elsewhere.working_directory = "/nonexistent";
  EXPECT_EQ(spawn_process(::velmora::test::process_tree(),
                          ChildKind::media_tool, elsewhere).error(), "No such file or directory (os error 2)");
}

// Dropping a child ends what it started too (its group), also unconfined.
TEST(Spawn, DroppingAChildEndsItsWholeGroup) {
  test::TempDir folder;
  const auto pid_file = folder / "pid";
  auto child = ChildProcess::start(::velmora::test::process_tree(),
                                   ChildKind::handed_to_user, "/bin/sh", {"-c", "sleep 300 & echo $! > " + pid_file.string() + "; echo ready; wait"});
  ASSERT_TRUE(child) << child.error();
  ASSERT_EQ((*child)->read_output_line(), "ready");
  const pid_t grandchild = std::stoi(test::read_file_text(pid_file));
  ASSERT_TRUE(alive(grandchild));
  child->reset();
  EXPECT_TRUE(gone_within(grandchild, 5s));
}

// Dropping a duplex child returns once nothing it started holds its output
// any more: a process outside the child's group (as a sandbox's processes
// end after the bubblewrap process we started) is waited for, up to a bound.
TEST(Spawn, DroppingADuplexChildWaitsForTheLastHolderOfItsOutput) {
  test::TempDir folder;
  const std::string pid_file = (folder / "pid").string();
  DuplexChildSpec spec;
  spec.kind = ChildKind::handed_to_user;
  spec.program = "/bin/sh";
  spec.arguments = {"-c", "setsid sh -c 'echo $$ > " + pid_file + "; sleep 0.5' & while [ ! -s " + pid_file +
                              " ]; do sleep 0.01; done; echo ready; exec sleep 300"};
  auto child = DuplexChild::start(::velmora::test::process_tree(), spec);
  ASSERT_TRUE(child) << child.error();
  std::string line;
  char c = 0;
  while (::read((*child)->output_fd(), &c, 1) == 1 && c != '\n') line += c;
  ASSERT_EQ(line, "ready");
  const pid_t holder = std::stoi(test::read_file_text(pid_file));
  ASSERT_FALSE(holds_no_descriptors(holder));
  child->reset();
  EXPECT_TRUE(holds_no_descriptors(holder));
}

// The child of a process that is killed dies with it, although the thread
// that asked for the child ended long before.
TEST(Spawn, AChildDiesWithItsParentWhicheverThreadStartedIt) {
  std::string self(4096, '\0');
  self.resize(static_cast<std::size_t>(::readlink("/proc/self/exe", self.data(), self.size())));
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  SpawnRequest helper;
  helper.program = self;
  helper.environment = std::vector<std::string>{std::string(kHelperVariable) + "=1"};
  helper.streams = {-1, out[1], -1};
  // Unconfined, so the pid it prints is one of this namespace.
  auto pid = spawn_process(::velmora::test::process_tree(), ChildKind::handed_to_user, helper);
  ::close(out[1]);
  ASSERT_TRUE(pid) << pid.error();
  std::string line;
  char c = 0;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  const pid_t grandchild = std::stoi(line);
  ASSERT_GT(grandchild, 0);
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(alive(grandchild)) << "the child must outlive the thread that started it";
  ::kill(*pid, SIGKILL);
  ::waitpid(*pid, nullptr, 0);
  EXPECT_TRUE(gone_within(grandchild, 5s));
  if (alive(grandchild)) ::kill(grandchild, SIGKILL);
}

// Writes beneath the given folders only, judged by where a path leads:
// Landlock alone (velmora-confine run directly), then the whole workspace
// sandbox (read-only outside, Landlock inside).
TEST(WriteConfinement, WritesStayInsideTheGivenFolders) {
  ASSERT_GT(landlock_abi(), 0) << "this machine's kernel offers no Landlock";
  test::TempDir inside;
  test::TempDir outside;
  std::filesystem::create_directory_symlink(outside.path(), inside / "link");
  const struct {
    std::string command;
    bool allowed;
    std::filesystem::path written;
  } cases[] = {
      {"echo a > inside.txt", true, inside / "inside.txt"},
      {"echo a > " + (outside / "x").string(), false, outside / "x"},
      {"echo a > link/y", false, outside / "y"},
      {"mkdir link/sub", false, outside / "sub"},
      {"echo a > /dev/null", true, {}},
  };
  const bool sandboxes = !sandbox_unavailable_reason(::velmora::test::process_tree());
  for (const bool whole_sandbox : {false, true}) {
    if (whole_sandbox && !sandboxes) {
      std::cout << "no namespaces here, sandbox half skipped: " << *sandbox_unavailable_reason(::velmora::test::process_tree()) << "\n";
      continue;
    }
    for (const auto& c : cases) {
      SpawnRequest request;
      request.working_directory = inside.path();
      if (whole_sandbox) {
        request.program = "/bin/sh";
        request.arguments = {"-c", c.command};
        request.writable = {inside.path()};
      } else {
        request.program = confinement_helper();
        request.arguments = {"--writes-beneath", inside.path().string(), "--", "/bin/sh", "-c", c.command};
      }
      auto pid = spawn_process(::velmora::test::process_tree(),
                               whole_sandbox ? ChildKind::workspace_command : ChildKind::handed_to_user, request);
      ASSERT_TRUE(pid) << pid.error();
      int status = 0;
      ::waitpid(*pid, &status, 0);
      EXPECT_EQ(WIFEXITED(status) && WEXITSTATUS(status) == 0, c.allowed) << c.command << " sandbox " << whole_sandbox;
      if (!c.written.empty()) {
        EXPECT_EQ(std::filesystem::exists(c.written), c.allowed) << c.command;
      }
    }
  }
}

}  // namespace
}  // namespace velmora::platform
