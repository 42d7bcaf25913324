// Which of the host's loopback ports a confined child gets forwarded: those
// of the loopback addresses with a port that its environment names, never
// one of the program's listeners, and nothing that only looks like one; and
// many sandboxes with network started at once all run their program.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <future>
#include <span>
#include <string>
#include <vector>

#include "platform/child_network.hpp"
#include "platform/child_process.hpp"
#include "platform/sandbox.hpp"
#include "platform/sandbox_peers.hpp"
#include "support/files.hpp"
#include "support/process_tree.hpp"

namespace velmora::platform {
namespace {

TEST(ChildNetwork, OnlyTheLoopbackPortsTheEnvironmentNamesAreForwarded) {
  struct Case {
    std::string entry;
    std::vector<std::uint16_t> ports;
  };
  const std::vector<Case> cases{
      {"HTTPS_PROXY=http://127.0.0.1:7890", {7890}},
      {"ALL_PROXY=socks5://user:secret@localhost:1080/", {1080}},
      {"OLLAMA_HOST=127.0.0.2:11434", {11434}},
      {"SERVICE=http://[::1]:9000/v1", {9000}},
      {"LIST=http://127.0.0.1:81,http://LOCALHOST:82", {81, 82}},
      {"NO_PROXY=127.0.0.1,localhost,::1", {}},
      {"BASE=http://127.0.0.1/", {}},
      {"BASE=https://example.test:8443/", {}},
      {"BASE=http://10.0.0.1:8080/", {}},
      {"BASE=http://1127.0.0.1:8080/", {}},
      {"BASE=http://127.0.0.1.example.test:8080/", {}},
      {"BASE=http://localhost.example.test:8080/", {}},
      {"BASE=http://127.0.0.1:0/", {}},
      {"BASE=http://127.0.0.1:65536/", {}},
      {"BASE=http://127.0.0.1:8080000/", {}},
      {"NOT_AN_ENTRY", {}},
  };
  const KeptFromChildren nothing_kept;
  for (const Case& row : cases) {
    EXPECT_EQ(forwarded_host_ports(std::vector<std::string>{row.entry}, nothing_kept), row.ports) << row.entry;
  }
  // Each once, ascending, and never a port of the program's listeners while
  // one listens there.
  const std::vector<std::string> environment{"A=http://127.0.0.1:9001", "B=127.0.0.1:7891",
                                             "C=http://localhost:80 http://127.0.0.1:9001"};
  KeptFromChildren listeners;
  listeners.keep_port(7891);
  EXPECT_EQ(forwarded_host_ports(environment, listeners), (std::vector<std::uint16_t>{80, 9001}));
  listeners.release_port(7891);
  EXPECT_EQ(forwarded_host_ports(environment, listeners), (std::vector<std::uint16_t>{80, 7891, 9001}));
}

// Forks `command` with `descriptors` at 3, 4, ... and `streams` (-1: ours).
pid_t start_with_descriptors(const std::vector<std::string>& command, std::span<const int> descriptors,
                             std::array<int, 3> streams = {-1, -1, -1}) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  std::vector<int> moved;
  for (const int fd : streams) moved.push_back(fd < 0 ? -1 : ::fcntl(fd, F_DUPFD, 10));
  for (const int fd : descriptors) moved.push_back(::fcntl(fd, F_DUPFD, 10));
  for (int i = 0; i < 3; ++i) {
    if (moved[i] >= 0) ::dup2(moved[i], i);
  }
  for (std::size_t i = 3; i < moved.size(); ++i) ::dup2(moved[i], static_cast<int>(i));
  std::vector<char*> argv;
  for (const auto& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  ::execv(argv[0], argv.data());
  ::_exit(127);
}

// A stand-in for bubblewrap: reports this process's namespaces on 3; the
// first start then ends before its program, the second says it runs on 4
// (after a pause in which a racing pasta would be started), waits to be let
// go and notes that it went.
TEST(ChildNetwork, PastaComesOnlyOnceTheSandboxRunsAndASandboxThatEndedFirstIsStartedAgain) {
  test::TempDir folder;
  const std::string report =
      R"sh(printf '{"child-pid": %d, "net-namespace": %d}' $$ "$(stat -L -c %i /proc/$$/ns/net)" >&3; exec 3>&-; )sh";
  int sandboxes = 0;
  std::vector<bool> running_when_pasta_came;
  std::vector<std::pair<pid_t, pid_t>> ended_with;
  const NetworkLaunchers launch{
      .sandbox =
          [&](std::vector<std::string> command, std::span<const int> descriptors) -> core::Result<pid_t> {
            EXPECT_EQ(std::count(command.begin(), command.end(), "--block-fd"), 0);
            const std::string rest = ++sandboxes == 1 ? "exit 1"
                                                      : "sleep 0.3; touch '" + (folder / "running").string() +
                                                            "'; printf r >&4; head -c 1 <&4 > '" +
                                                            (folder / "went").string() + "'";
            return start_with_descriptors({"/bin/sh", "-c", report + rest}, descriptors);
          },
      .helper = [&](std::vector<std::string> command, std::array<int, 3> streams,
                    std::span<const int> descriptors) -> core::Result<pid_t> {
        EXPECT_EQ(command.front(), kPasta);
        running_when_pasta_came.push_back(std::filesystem::exists(folder / "running"));
        // pasta's pid file once "configured", then it serves until killed.
        return start_with_descriptors({"/bin/sh", "-c", "echo $$; exec sleep 30"}, descriptors, streams);
      },
      .end_with_sandbox = [&](pid_t sandbox, pid_t helper) { ended_with.emplace_back(sandbox, helper); }};
  SandboxRoots noted;
  auto sandbox = start_with_network({"/usr/bin/bwrap", "--", "/bin/true"}, ChildNetworkRequest{}, launch, noted);
  ASSERT_TRUE(sandbox) << sandbox.error();
  int status = 0;
  ASSERT_EQ(::waitpid(*sandbox, &status, 0), *sandbox);
  // The pasta of the sandbox that ran, handed to the tree to end with it.
  ASSERT_EQ(ended_with.size(), 1U);
  EXPECT_EQ(ended_with[0].first, *sandbox);
  ::kill(ended_with[0].second, SIGKILL);
  (void)::waitpid(ended_with[0].second, nullptr, 0);
  EXPECT_EQ(sandboxes, 2);
  EXPECT_EQ(running_when_pasta_came, std::vector<bool>{true});
  EXPECT_EQ(std::filesystem::file_size(folder / "went"), 1U);
}

// pasta connects a namespace while bubblewrap may still be setting up its
// loopback; the two must never race (bubblewrap then ends before the
// child's program, "loopback: Failed RTM_NEWADDR").
TEST(ChildNetwork, ManySandboxesWithNetworkStartedAtOnceAllRunTheirProgram) {
  if (const auto& reason = sandbox_unavailable_reason(::velmora::test::process_tree())) GTEST_SKIP() << "no child sandboxes here: " << *reason;
  constexpr int kAtOnce = 48;
  std::vector<std::future<std::string>> runs;
  for (int i = 0; i < kAtOnce; ++i) {
    runs.push_back(std::async(std::launch::async, [] {
      auto child = ChildProcess::start(::velmora::test::process_tree(),
                                       ChildKind::harness_worker, "/bin/sh", {"-c", "echo ran"});
      if (!child) return child.error();
      std::string said;
      while (const auto line = (*child)->read_output_line()) said += *line;
      const int status = (*child)->wait();
      return said == "ran" && status == 0 ? std::string() : said + " " + (*child)->read_error_output();
    }));
  }
  for (auto& run : runs) EXPECT_EQ(run.get(), "");
}

}  // namespace
}  // namespace velmora::platform
