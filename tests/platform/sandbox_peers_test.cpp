// The program's listeners against its sandboxes: a connection is judged by
// whose socket its peer is (a process of a sandbox, or nobody, is refused;
// this test process or an unconfined child is served), and a port the
// program keeps from its children cannot even be connected to by a child
// started after, where Landlock has TCP rules.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/child_process.hpp"
#include "platform/landlock.hpp"
#include "platform/sandbox.hpp"
#include "platform/sandbox_peers.hpp"
#include "platform/unique_fd.hpp"

namespace velmora::platform {
namespace {

struct PeerTestListener {
  UniqueFd socket;
  std::uint16_t port = 0;
};

PeerTestListener peer_test_listener() {
  PeerTestListener listener{UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), 0};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener.socket.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener.socket.get(), 8) != 0 ||
      ::getsockname(listener.socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return {};
  }
  listener.port = ntohs(address.sin_port);
  return listener;
}

UniqueFd peer_test_accept(const PeerTestListener& listener, int milliseconds = 30'000) {
  pollfd ready{listener.socket.get(), POLLIN, 0};
  if (::poll(&ready, 1, milliseconds) != 1) return UniqueFd();
  return UniqueFd(::accept4(listener.socket.get(), nullptr, nullptr, SOCK_CLOEXEC));
}

// A Python child that connects to `port`, then does `after` ("hold": waits
// with the socket open; "close": sends a request and closes it) and says
// so on its first line ("connected" or the error's name).
core::Result<std::unique_ptr<ChildProcess>> peer_test_client(ChildKind kind, std::uint16_t port,
                                                             const std::string& after) {
  const std::string script =
      "import socket, sys, time\n"
      "try:\n"
      "    s = socket.create_connection(('127.0.0.1', " + std::to_string(port) + "), timeout=20)\n"
      "except OSError as error:\n"
      "    print(type(error).__name__, flush=True); sys.exit(0)\n"
      "if '" + after + "' == 'close':\n"
      "    s.sendall(b'GET / HTTP/1.1\\r\\n\\r\\n'); s.close()\n"
      "print('connected', flush=True)\n"
      "time.sleep(20)\n";
  return ChildProcess::start(kind, "/usr/bin/python3", {"-c", script});
}

TEST(SandboxPeers, AConnectionIsJudgedByWhoseSocketItsPeerIs) {
  if (const auto& reason = sandbox_unavailable_reason()) GTEST_SKIP() << "no child sandboxes here: " << *reason;
  // A port no Landlock rule names: the peer check alone decides.
  const PeerTestListener listener = peer_test_listener();
  ASSERT_NE(listener.port, 0);
  struct Case {
    ChildKind kind;
    const char* after;
    bool refused;
  };
  // The capabilities host and media tools keep the host's network; the
  // opener's programs are the user's own and stay outside every sandbox.
  for (const Case& row : {Case{ChildKind::capabilities_host, "hold", true}, Case{ChildKind::media_tool, "hold", true},
                          Case{ChildKind::media_tool, "close", true}, Case{ChildKind::handed_to_user, "hold", false}}) {
    auto child = peer_test_client(row.kind, listener.port, row.after);
    ASSERT_TRUE(child) << child.error();
    EXPECT_EQ((*child)->read_output_line(), "connected") << sandbox_policy(row.kind).name;
    const UniqueFd accepted = peer_test_accept(listener);
    ASSERT_TRUE(accepted) << sandbox_policy(row.kind).name;
    EXPECT_EQ(peer_is_sandboxed(accepted.get()), row.refused) << sandbox_policy(row.kind).name << " " << row.after;
    (*child).reset();  // killed and reaped
  }
  // This process is no sandbox's, also while sandboxes run.
  auto running = peer_test_client(ChildKind::media_tool, listener.port, "hold");
  ASSERT_TRUE(running) << running.error();
  ASSERT_EQ((*running)->read_output_line(), "connected");
  const UniqueFd theirs = peer_test_accept(listener);
  UniqueFd ours(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(listener.port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(ours.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const UniqueFd accepted = peer_test_accept(listener);
  ASSERT_TRUE(theirs && accepted);
  EXPECT_TRUE(peer_is_sandboxed(theirs.get()));
  EXPECT_FALSE(peer_is_sandboxed(accepted.get()));
  (*running).reset();  // killed and reaped
}

TEST(SandboxPeers, AChildStartedAfterAPeerTestListenerOpensCannotConnectToIt) {
  if (const auto& reason = sandbox_unavailable_reason()) GTEST_SKIP() << "no child sandboxes here: " << *reason;
  if (landlock_abi() < kLandlockNetworkAbi) {
    GTEST_SKIP() << "Landlock ABI " << landlock_abi() << " has no TCP rules: the peer check alone holds";
  }
  const PeerTestListener kept = peer_test_listener();
  const PeerTestListener other = peer_test_listener();
  ASSERT_TRUE(kept.port != 0 && other.port != 0);
  keep_port_from_children(kept.port);
  for (const auto kind : {ChildKind::harness_worker, ChildKind::workspace_command, ChildKind::capabilities_host,
                          ChildKind::media_tool, ChildKind::desktop_helper}) {
    auto refused = peer_test_client(kind, kept.port, "hold");
    ASSERT_TRUE(refused) << refused.error();
    EXPECT_EQ((*refused)->read_output_line(), "PermissionError") << sandbox_policy(kind).name;
    (*refused).reset();  // killed and reaped
    // Every other port stays open to it.
    auto served = peer_test_client(kind, other.port, "hold");
    ASSERT_TRUE(served) << served.error();
    EXPECT_EQ((*served)->read_output_line(), "connected") << sandbox_policy(kind).name;
    EXPECT_TRUE(peer_test_accept(other));
    (*served).reset();  // killed and reaped
  }
  // None of the refused connections ever arrived.
  EXPECT_FALSE(peer_test_accept(kept, 0));
}

}  // namespace
}  // namespace velmora::platform
