#include "platform/namespace_forwarder.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/os_error.hpp"
#include "platform/process_tree.hpp"
#include "platform/unique_fd.hpp"

namespace velmora::platform {
namespace {

// One request to the helper, and its answer: an errno (0: a descriptor
// comes with it).
struct SocketRequest {
  // 'L': a listener on 127.0.0.1:port; '6': one on [::1]:port; 'C': an
  // unconnected TCP socket (IPv4)
  char operation;
  std::uint16_t port;
};
constexpr int kHelperControlFd = 3;
constexpr int kHelperUserFd = 4;
constexpr int kHelperNetFd = 5;

// How many connections one forwarder carries at once; more are closed as
// they come.
constexpr std::size_t kMaxLinks = 256;
constexpr std::size_t kRelayBuffer = 64 * 1024;

sockaddr_in forwarded_loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// The helper's whole life, after fork: async-signal-safe calls only.
struct HelperStart {
  int control;
  int user;
  int net;
};

[[noreturn]] void serve_sockets(const void* argument) {
  const auto& start = *static_cast<const HelperStart*>(argument);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // Nothing of the program's memory may be read by whoever can name it.
  ::prctl(PR_SET_DUMPABLE, 0);
  // Its three descriptors at 3, 4, 5; everything else the program held goes.
  // First above 5, so that none is overwritten by another's move.
  const int control = ::fcntl(start.control, F_DUPFD, 6);
  const int user = ::fcntl(start.user, F_DUPFD, 6);
  const int net = ::fcntl(start.net, F_DUPFD, 6);
  if (control < 0 || user < 0 || net < 0) ::_exit(127);
  if (::dup2(control, kHelperControlFd) < 0 || ::dup2(user, kHelperUserFd) < 0 || ::dup2(net, kHelperNetFd) < 0) {
    ::_exit(127);
  }
  if (::syscall(SYS_close_range, 6U, ~0U, 0) != 0) {
    for (int fd = 6; fd < 65536; ++fd) ::close(fd);
  }
  const int null = ::open("/dev/null", O_RDWR);
  for (int fd = 0; fd < 3 && null >= 0; ++fd) ::dup2(null, fd);
  // Joining the user namespace first gives the rights in it that joining
  // its network namespace needs (an ordinary user has none in ours); root
  // may already be allowed either way.
  if (::setns(kHelperUserFd, CLONE_NEWUSER) != 0 && errno != EINVAL) ::_exit(126);
  if (::setns(kHelperNetFd, CLONE_NEWNET) != 0) ::_exit(125);
  ::close(kHelperUserFd);
  ::close(kHelperNetFd);
  while (true) {
    SocketRequest request{};
    const ssize_t got = ::recv(kHelperControlFd, &request, sizeof request, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got != static_cast<ssize_t>(sizeof request)) ::_exit(0);
    int error = 0;
    const bool six = request.operation == '6';
    int made = ::socket(six ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (made < 0) error = errno;
    if (made >= 0 && request.operation != 'C') {
      const int yes = 1;
      ::setsockopt(made, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      const sockaddr_in address = forwarded_loopback(request.port);
      sockaddr_in6 address6{};
      address6.sin6_family = AF_INET6;
      address6.sin6_addr = in6addr_loopback;
      address6.sin6_port = htons(request.port);
      if (six) ::setsockopt(made, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
      const bool bound = six ? ::bind(made, reinterpret_cast<const sockaddr*>(&address6), sizeof address6) == 0
                             : ::bind(made, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
      if (!bound || ::listen(made, 64) != 0) {
        error = errno;
        ::close(made);
        made = -1;
      }
    }
    iovec data{&error, sizeof error};
    alignas(cmsghdr) char rights[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    if (made >= 0) {
      message.msg_control = rights;
      message.msg_controllen = sizeof rights;
      cmsghdr* header = CMSG_FIRSTHDR(&message);
      header->cmsg_level = SOL_SOCKET;
      header->cmsg_type = SCM_RIGHTS;
      header->cmsg_len = CMSG_LEN(sizeof(int));
      std::memcpy(CMSG_DATA(header), &made, sizeof made);
    }
    const ssize_t sent = ::sendmsg(kHelperControlFd, &message, MSG_NOSIGNAL);
    if (made >= 0) ::close(made);
    if (sent < 0 && errno != EINTR) ::_exit(0);
  }
}

// Asks the helper for a socket made in the sandbox's namespace.
core::Result<UniqueFd> ask_helper(int control, char operation, std::uint16_t port) {
  const SocketRequest request{operation, port};
  ssize_t sent = 0;
  do {
    sent = ::send(control, &request, sizeof request, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent != static_cast<ssize_t>(sizeof request)) return core::fail(os_error_text(errno));
  int error = 0;
  iovec data{&error, sizeof error};
  alignas(cmsghdr) char buffer[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = buffer;
  message.msg_controllen = sizeof buffer;
  ssize_t got = 0;
  do {
    got = ::recvmsg(control, &message, MSG_CMSG_CLOEXEC);
  } while (got < 0 && errno == EINTR);
  if (got != static_cast<ssize_t>(sizeof error)) return core::fail(std::string("the namespace's socket helper ended"));
  if (error != 0) return core::fail(os_error_text(error));
  const cmsghdr* header = CMSG_FIRSTHDR(&message);
  if (!header || header->cmsg_type != SCM_RIGHTS) return core::fail(std::string("the helper sent no socket"));
  int fd = -1;
  std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
  return UniqueFd(fd);
}

// One direction of a connection: what was read from one end and not yet
// written to the other.
struct RelayFlow {
  std::vector<char> bytes;
  std::size_t start = 0;
  bool ended = false;     // its source has closed
  bool shut = false;      // the end has been passed on (shutdown of the sink)
  bool pending() const { return start < bytes.size(); }
};

// A connection carried between the two namespaces.
struct RelayLink {
  UniqueFd child_side;
  UniqueFd host_side;
  bool connecting = true;  // the outgoing end's connect is under way
  int outgoing = 0;        // 0: the host side was dialled (a host port); 1: the child side (a served port)
  RelayFlow to_host;            // child side → host side
  RelayFlow to_child;
  bool done() const { return (to_host.shut && to_child.shut) || closed; }
  bool closed = false;
};

// Reads into `flow` from `from` when it is empty; writes what it holds to `to`.
void relay_bytes(RelayFlow& flow, int from, int to, short from_events, short to_events, bool& failed) {
  if (!flow.pending() && !flow.ended && (from_events & (POLLIN | POLLHUP | POLLERR)) != 0) {
    flow.bytes.resize(kRelayBuffer);
    const ssize_t got = ::read(from, flow.bytes.data(), flow.bytes.size());
    if (got > 0) {
      flow.bytes.resize(static_cast<std::size_t>(got));
      flow.start = 0;
    } else {
      flow.bytes.clear();
      flow.start = 0;
      if (got == 0) flow.ended = true;
      else if (errno != EAGAIN && errno != EINTR) failed = true;
    }
  }
  if (flow.pending() && (to_events & POLLOUT) != 0) {
    const ssize_t wrote = ::send(to, flow.bytes.data() + flow.start, flow.bytes.size() - flow.start, MSG_NOSIGNAL);
    if (wrote > 0) flow.start += static_cast<std::size_t>(wrote);
    else if (wrote < 0 && errno != EAGAIN && errno != EINTR) failed = true;
  }
  if (flow.ended && !flow.pending() && !flow.shut) {
    ::shutdown(to, SHUT_WR);
    flow.shut = true;
  }
}

short relay_events(const RelayFlow& reading, const RelayFlow& writing) {
  short events = 0;
  if (!reading.pending() && !reading.ended) events |= POLLIN;
  if (writing.pending()) events |= POLLOUT;
  return events;
}

// Starts a non-blocking connect of `socket` to 127.0.0.1:port; false when it failed at once.
bool dial_loopback(int socket, std::uint16_t port) {
  const sockaddr_in address = forwarded_loopback(port);
  return ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 || errno == EINPROGRESS;
}

void make_non_blocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// What a child hears on a host port that has become one of the program's
// listeners since it started.
constexpr std::string_view kRefusedPortText =
    "velmora: 此端口属于 Velmora 自身的服务，沙箱中的程序不能连接。\n";

class Forwarder {
 public:
  struct Listener {
    UniqueFd socket;
    std::uint16_t port;
    bool served;  // true: on the host, for a port the child serves; false: in the child's namespace
  };

  Forwarder(UniqueFd sandbox_exit, UniqueFd control, std::vector<Listener> listeners, const KeptFromChildren& kept)
      : sandbox_exit_(std::move(sandbox_exit)), control_(std::move(control)), listeners_(std::move(listeners)),
        kept_(kept) {}

  void serve() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, nullptr);
    std::vector<pollfd> watched;
    while (true) {
      watched.clear();
      watched.push_back({sandbox_exit_.get(), POLLIN, 0});
      for (const auto& listener : listeners_) watched.push_back({listener.socket.get(), POLLIN, 0});
      for (const auto& link : links_) {
        if (link->connecting) {
          const int dialled = link->outgoing == 0 ? link->host_side.get() : link->child_side.get();
          watched.push_back({dialled, POLLOUT, 0});
          watched.push_back({-1, 0, 0});
        } else {
          // An end with nothing to wait for is left out: its hang-up would
          // wake the poll at once, again and again, while the other end is full.
          const short child_events = relay_events(link->to_host, link->to_child);
          const short host_events = relay_events(link->to_child, link->to_host);
          watched.push_back({child_events != 0 ? link->child_side.get() : -1, child_events, 0});
          watched.push_back({host_events != 0 ? link->host_side.get() : -1, host_events, 0});
        }
      }
      if (::poll(watched.data(), watched.size(), -1) < 0) continue;
      if (watched[0].revents != 0) return;  // the sandbox has ended: everything closes with us
      for (std::size_t i = 0; i < listeners_.size(); ++i) {
        if (watched[1 + i].revents != 0) accept_on(listeners_[i]);
      }
      const std::size_t first = 1 + listeners_.size();
      for (std::size_t i = 0; i < links_.size() && first + 2 * i < watched.size(); ++i) {
        step(*links_[i], watched[first + 2 * i].revents, watched[first + 2 * i + 1].revents);
      }
      std::erase_if(links_, [](const auto& link) { return link->done(); });
    }
  }

 private:
  void accept_on(const Listener& listener) {
    UniqueFd accepted(::accept4(listener.socket.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!accepted || links_.size() >= kMaxLinks) return;
    auto link = std::make_unique<RelayLink>();
    if (listener.served) {
      auto inside = ask_helper(control_.get(), 'C', listener.port);
      if (!inside || !dial_loopback(inside->get(), listener.port)) return;
      link->host_side = std::move(accepted);
      link->child_side = std::move(*inside);
      link->outgoing = 1;
    } else {
      // The program's listeners come and go: judged now, for this connection.
      const auto kept = kept_.ports();
      if (std::ranges::find(kept, listener.port) != kept.end()) {
        [[maybe_unused]] const auto wrote =
            ::send(accepted.get(), kRefusedPortText.data(), kRefusedPortText.size(), MSG_NOSIGNAL);
        return;
      }
      UniqueFd outside(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
      if (!outside || !dial_loopback(outside.get(), listener.port)) return;
      link->child_side = std::move(accepted);
      link->host_side = std::move(outside);
    }
    links_.push_back(std::move(link));
  }

  static void step(RelayLink& link, short child_events, short host_events) {
    if (link.connecting) {
      if (child_events == 0) return;  // the dialled end's readiness, at the first slot
      const int dialled = link.outgoing == 0 ? link.host_side.get() : link.child_side.get();
      int error = 0;
      socklen_t length = sizeof error;
      if (::getsockopt(dialled, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        link.closed = true;  // the other end sees its connection end: nothing listens there
        return;
      }
      link.connecting = false;
      return;
    }
    bool failed = false;
    relay_bytes(link.to_host, link.child_side.get(), link.host_side.get(), child_events, host_events, failed);
    relay_bytes(link.to_child, link.host_side.get(), link.child_side.get(), host_events, child_events, failed);
    if (failed) link.closed = true;
  }

  UniqueFd sandbox_exit_;
  UniqueFd control_;
  std::vector<Listener> listeners_;
  const KeptFromChildren& kept_;
  std::vector<std::unique_ptr<RelayLink>> links_;
};

}  // namespace

core::Result<pid_t> start_namespace_forwarder(ProcessTree& tree, pid_t sandbox, int user, int net,
                                              std::span<const std::uint16_t> host_ports,
                                              std::span<const std::uint16_t> served_ports,
                                              const KeptFromChildren& kept) {
  UniqueFd sandbox_exit(static_cast<int>(::syscall(SYS_pidfd_open, sandbox, 0)));
  if (!sandbox_exit) return core::fail(os_error_text(errno));
  int pair[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return core::fail(os_error_text(errno));
  UniqueFd ours(pair[0]);
  UniqueFd theirs(pair[1]);
  const HelperStart start{theirs.get(), user, net};
  auto helper = tree.fork_child(serve_sockets, &start, ForkedChild::own_group);
  if (!helper) return helper;
  (void)theirs.close();
  const auto fail_with = [&](std::string text) -> core::Result<pid_t> {
    ::kill(*helper, SIGKILL);
    while (::waitpid(*helper, nullptr, 0) < 0 && errno == EINTR) {
    }
    return core::fail(std::move(text));
  };
  std::vector<Forwarder::Listener> listeners;
  for (const std::uint16_t port : host_ports) {
    auto inside = ask_helper(ours.get(), 'L', port);
    if (!inside) return fail_with("127.0.0.1:" + std::to_string(port) + ": " + inside.error());
    listeners.push_back({std::move(*inside), port, false});
    // A tool that resolves "localhost" may try [::1] first: carried to the
    // same host port. A namespace without IPv6 has none.
    if (auto six = ask_helper(ours.get(), '6', port)) listeners.push_back({std::move(*six), port, false});
  }
  for (const std::uint16_t port : served_ports) {
    UniqueFd outside(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const sockaddr_in address = forwarded_loopback(port);
    if (!outside || ::bind(outside.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(outside.get(), 64) != 0) {
      return fail_with("127.0.0.1:" + std::to_string(port) + ": " + os_error_text(errno));
    }
    listeners.push_back({std::move(outside), port, true});
  }
  for (const auto& listener : listeners) make_non_blocking(listener.socket.get());
  auto forwarder = std::make_shared<Forwarder>(std::move(sandbox_exit), std::move(ours), std::move(listeners), kept);
  std::thread([forwarder] { forwarder->serve(); }).detach();
  return helper;
}

}  // namespace velmora::platform
