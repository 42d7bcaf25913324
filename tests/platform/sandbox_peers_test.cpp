// The program's listeners against its sandboxes: a connection is judged by
// whose socket its peer is (a process of a sandbox, or nobody, is refused;
// this test process or an unconfined child is served; a socket in flight
// is nobody's and refused), and a confined child, in a network namespace of
// its own, reaches of the host's loopback only what its configuration
// names, never a port the program keeps from its children.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/child_process.hpp"
#include "platform/landlock.hpp"
#include "platform/process_tree.hpp"
#include "platform/sandbox.hpp"
#include "platform/sandbox_peers.hpp"
#include "platform/unique_fd.hpp"
#include "support/loopback_listener.hpp"
#include "support/process_tree.hpp"

namespace velmora::platform {
namespace {

using PeerTestListener = test::LoopbackListener;

PeerTestListener peer_test_listener() { return test::listen_on_loopback(); }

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
  return ChildProcess::start(::velmora::test::process_tree(), kind, "/usr/bin/python3", {"-c", script});
}

// Names `ports` in this process's environment (which children without an
// environment of their own inherit) as loopback services, for as long as it
// lives: their sandboxes get these ports forwarded.
class NamedServices {
 public:
  explicit NamedServices(const std::vector<std::uint16_t>& ports) {
    std::string value;
    for (const std::uint16_t port : ports) value += "http://127.0.0.1:" + std::to_string(port) + "/,";
    ::setenv(kName, value.c_str(), 1);
  }
  ~NamedServices() { ::unsetenv(kName); }
  NamedServices(const NamedServices&) = delete;
  NamedServices& operator=(const NamedServices&) = delete;

 private:
  static constexpr const char* kName = "VELMORA_TEST_SERVICES";
};

TEST(SandboxPeers, AConnectionIsJudgedByWhoseSocketItsPeerIs) {
  if (const auto& reason = sandbox_unavailable_reason(::velmora::test::process_tree())) GTEST_SKIP() << "no child sandboxes here: " << *reason;
  // A port no Landlock rule names: the peer check alone decides.
  const PeerTestListener listener = peer_test_listener();
  ASSERT_NE(listener.port, 0);
  const NamedServices named({listener.port});
  // The spawner notes each sandbox it starts in this process's tree.
  SandboxRoots& sandboxes = velmora::test::process_tree().sandboxes();
  struct Case {
    ChildKind kind;
    const char* after;
    bool refused;
  };
  // The capabilities host and media tools reach the port through the pasta
  // of their sandbox, whose sockets are the sandbox's; the opener's
  // programs are the user's own and stay outside every sandbox.
  for (const Case& row : {Case{ChildKind::capabilities_host, "hold", true}, Case{ChildKind::media_tool, "hold", true},
                          Case{ChildKind::media_tool, "close", true}, Case{ChildKind::handed_to_user, "hold", false}}) {
    auto child = peer_test_client(row.kind, listener.port, row.after);
    ASSERT_TRUE(child) << child.error();
    EXPECT_EQ((*child)->read_output_line(), "connected") << sandbox_policy(row.kind).name;
    const UniqueFd accepted = peer_test_accept(listener);
    ASSERT_TRUE(accepted) << sandbox_policy(row.kind).name;
    EXPECT_EQ(peer_is_sandboxed(sandboxes, accepted.get()), row.refused) << sandbox_policy(row.kind).name << " " << row.after;
    (*child).reset();  // killed and reaped
  }
  // This process is no sandbox's, also while sandboxes run.
  auto running = peer_test_client(ChildKind::media_tool, listener.port, "hold");
  ASSERT_TRUE(running) << running.error();
  ASSERT_EQ((*running)->read_output_line(), "connected");
  const UniqueFd theirs = peer_test_accept(listener);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(listener.port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  UniqueFd ours(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_EQ(::connect(ours.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const UniqueFd accepted = peer_test_accept(listener);
  ASSERT_TRUE(theirs && accepted);
  EXPECT_TRUE(peer_is_sandboxed(sandboxes, theirs.get()));
  EXPECT_FALSE(peer_is_sandboxed(sandboxes, accepted.get()));
  // Judged against the sandboxes given alone: with none running, the same
  // peer is served.
  SandboxRoots none;
  EXPECT_FALSE(peer_is_sandboxed(none, theirs.get()));

  // A socket whose only descriptor is in flight (its request written, sent
  // over a socket pair and the sender's copy closed) is held by nobody.
  // Beside sandboxes with namespaces of their own it was made outside every
  // one (none can make a socket of this network) and is served; beside a
  // child that shares this network it may be that child's hiding whose it
  // is, and is refused. Received back, it is this process's again.
  UniqueFd hidden(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_EQ(::connect(hidden.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::write(hidden.get(), "GET / HTTP/1.1\r\n\r\n", 18), 18);
  int pair[2] = {-1, -1};
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const UniqueFd sender(pair[0]);
  const UniqueFd receiver(pair[1]);
  char byte = 'x';
  iovec one{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &one;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* rights = CMSG_FIRSTHDR(&message);
  rights->cmsg_level = SOL_SOCKET;
  rights->cmsg_type = SCM_RIGHTS;
  rights->cmsg_len = CMSG_LEN(sizeof(int));
  const int sent = hidden.get();
  std::memcpy(CMSG_DATA(rights), &sent, sizeof sent);
  ASSERT_EQ(::sendmsg(sender.get(), &message, 0), 1);
  ASSERT_TRUE(hidden.close());
  const UniqueFd in_flight = peer_test_accept(listener);
  ASSERT_TRUE(in_flight);
  EXPECT_FALSE(peer_is_sandboxed(sandboxes, in_flight.get()));
  // A child that shares this network: nothing but a pause.
  const pid_t sharing_child = ::fork();
  if (sharing_child == 0) {
    ::pause();
    ::_exit(0);
  }
  ASSERT_GT(sharing_child, 0);
  SandboxRoots sharing;
  sharing.note(sharing_child, SandboxRootKind::unconfined);
  EXPECT_TRUE(peer_is_sandboxed(sharing, in_flight.get()));
  EXPECT_EQ(quick_peer_verdict(sharing, in_flight.get()), PeerVerdict::ask_apart);
  ASSERT_EQ(::recvmsg(receiver.get(), &message, MSG_CMSG_CLOEXEC), 1);
  int received = -1;
  std::memcpy(&received, CMSG_DATA(CMSG_FIRSTHDR(&message)), sizeof received);
  const UniqueFd back(received);
  EXPECT_FALSE(peer_is_sandboxed(sandboxes, in_flight.get()));
  EXPECT_FALSE(peer_is_sandboxed(sharing, in_flight.get()));
  ::kill(sharing_child, SIGKILL);
  ::waitpid(sharing_child, nullptr, 0);
  (*running).reset();  // killed and reaped
}

// A sandbox's carrier (pasta) reaches the host's loopback on the ports it
// forwards only: its table is looked into, and its connection refused, for
// a connection to one of those; a connection to another loopback port is
// not its own, whatever holds it.
TEST(SandboxPeers, ACarrierIsAskedOnlyForTheLoopbackPortsItForwards) {
  const PeerTestListener listener = peer_test_listener();
  ASSERT_NE(listener.port, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(listener.port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  UniqueFd connecting(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_EQ(::connect(connecting.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The stand-in carrier holds the connecting socket alone.
  const pid_t carrier = ::fork();
  if (carrier == 0) {
    ::pause();
    ::_exit(0);
  }
  ASSERT_GT(carrier, 0);
  ASSERT_TRUE(connecting.close());
  const UniqueFd accepted = peer_test_accept(listener);
  ASSERT_TRUE(accepted);
  struct Case {
    std::vector<std::uint16_t> forwarded;
    bool refused;
  };
  const std::uint16_t other = listener.port == 65535 ? 1 : listener.port + 1;
  for (const Case& row : {Case{{}, false}, Case{{other}, false}, Case{{other, listener.port}, true}}) {
    SandboxRoots roots;
    roots.note_carrier(carrier, row.forwarded);
    EXPECT_EQ(peer_is_sandboxed(roots, accepted.get()), row.refused) << row.forwarded.size() << " ports forwarded";
  }
  ::kill(carrier, SIGKILL);
  ::waitpid(carrier, nullptr, 0);
}

// A confined child has a network namespace of its own: a port of the
// program's listeners is not in it, also when the child's configuration
// names it; a loopback service the configuration names is forwarded to it,
// and one it does not name is not.
TEST(SandboxPeers, AChildReachesOnlyTheNamedServicesOfTheHostsLoopbackAndNoKeptPort) {
  if (const auto& reason = sandbox_unavailable_reason(::velmora::test::process_tree())) GTEST_SKIP() << "no child sandboxes here: " << *reason;
  const PeerTestListener kept = peer_test_listener();
  const PeerTestListener named = peer_test_listener();
  const PeerTestListener unnamed = peer_test_listener();
  ASSERT_TRUE(kept.port != 0 && named.port != 0 && unnamed.port != 0);
  // Kept by this process's tree, whose children the spawner starts.
  KeptFromChildren& listeners = velmora::test::process_tree().kept();
  listeners.keep_port(kept.port);
  const NamedServices services({kept.port, named.port});
  for (int index = 0; index <= static_cast<int>(ChildKind::handed_to_user); ++index) {
    const auto kind = static_cast<ChildKind>(index);
    const SandboxPolicy& policy = sandbox_policy(kind);
    if (!policy.confined) continue;
    for (const auto& [port, reached] : {std::pair{kept.port, false}, std::pair{named.port, policy.network},
                                        std::pair{unnamed.port, false}}) {
      auto child = peer_test_client(kind, port, "hold");
      ASSERT_TRUE(child) << child.error();
      const auto said = (*child)->read_output_line();
      // Nothing listens on the port in the child's namespace (without
      // network no route leads out of it either); a kept port is refused
      // by Landlock first where the kernel has its TCP rules.
      const bool landlock_first = port == kept.port && policy.network && landlock_abi() >= kLandlockNetworkAbi;
      EXPECT_EQ(said, reached ? "connected" : landlock_first ? "PermissionError" : "ConnectionRefusedError")
          << policy.name << " port " << port;
      if (reached) {
        EXPECT_TRUE(peer_test_accept(named)) << policy.name;
      }
      (*child).reset();  // killed and reaped
    }
  }
  // None of the refused connections ever arrived.
  EXPECT_FALSE(peer_test_accept(kept, 0));
  EXPECT_FALSE(peer_test_accept(unnamed, 0));
  listeners.release_port(kept.port);
}

}  // namespace
}  // namespace velmora::platform
