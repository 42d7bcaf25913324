// The TCP-port rulesets made ahead of the children's starts: each one
// handed out, laid on a process, refuses connections to exactly the ports
// the program's listeners held when it was taken, however they changed
// while spares were being made, and lets every other port through.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/kept_from_children.hpp"
#include "platform/landlock.hpp"
#include "platform/port_ruleset_spare.hpp"
#include "platform/unique_fd.hpp"
#include "support/loopback_listener.hpp"

namespace velmora::platform {
namespace {

using Listener = test::LoopbackListener;

Listener listen_on_loopback() {
  Listener listener = test::listen_on_loopback();
  if (listener.port == 0) ADD_FAILURE() << "no loopback listener: " << errno;
  return listener;
}

// What a child that lays `ruleset` on itself meets connecting to each of
// `ports` of the loopback: 0 when connected, else the errno; -1 first when
// the ruleset could not be laid.
std::vector<int> connections_under(int ruleset, const std::vector<std::uint16_t>& ports) {
  int report[2] = {-1, -1};
  if (::pipe2(report, O_CLOEXEC) != 0) return {-1};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::syscall(SYS_landlock_restrict_self, ruleset, 0U) != 0) {
      const int failed = -1;
      (void)!::write(report[1], &failed, sizeof failed);
      ::_exit(1);
    }
    for (const std::uint16_t port : ports) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(port);
      const int outcome = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
      (void)!::write(report[1], &outcome, sizeof outcome);
      ::close(fd);
    }
    ::_exit(0);
  }
  ::close(report[1]);
  std::vector<int> outcomes;
  int outcome = 0;
  while (::read(report[0], &outcome, sizeof outcome) == static_cast<ssize_t>(sizeof outcome)) outcomes.push_back(outcome);
  ::close(report[0]);
  ::waitpid(child, nullptr, 0);
  return outcomes;
}

// The first ruleset the spare hands out for `refused`, asked again until
// one is made (far longer than a making takes on a busy machine).
UniqueFd handed_out(PortRulesetSpare& spare, const std::vector<std::uint16_t>& refused) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    if (UniqueFd ruleset = spare.take(refused)) return ruleset;
    if (std::chrono::steady_clock::now() > give_up) return UniqueFd();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST(PortRulesetSpare, EachRulesetHandedOutRefusesExactlyThePortsKeptAtItsTake) {
  if (landlock_abi() < kLandlockNetworkAbi) GTEST_SKIP() << "this kernel's Landlock has no TCP rules";
  const Listener a = listen_on_loopback();
  const Listener b = listen_on_loopback();
  const Listener c = listen_on_loopback();
  KeptFromChildren kept;
  PortRulesetSpare spare(kept);
  struct Step {
    const char* what;
    std::vector<std::uint16_t> keep, release;
    std::vector<int> outcomes;  // connecting to a, b, c
  };
  const Step steps[] = {
      {"the first listener", {a.port}, {}, {EACCES, 0, 0}},
      {"the same ports again", {}, {}, {EACCES, 0, 0}},
      // The spare made for a alone (ready by then, or being made) must not
      // be handed out for a and b.
      {"a listener opened since", {b.port}, {}, {EACCES, EACCES, 0}},
      {"a listener closed since", {}, {a.port}, {0, EACCES, 0}},
  };
  for (const Step& step : steps) {
    for (const std::uint16_t port : step.keep) kept.keep_port(port);
    for (const std::uint16_t port : step.release) kept.release_port(port);
    const UniqueFd ruleset = handed_out(spare, kept.ports());
    ASSERT_TRUE(ruleset) << step.what << ": no ruleset was made";
    EXPECT_EQ(connections_under(ruleset.get(), {a.port, b.port, c.port}), step.outcomes) << step.what;
    // Time for the next spare, made for the ports of this step.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
}

}  // namespace
}  // namespace velmora::platform
