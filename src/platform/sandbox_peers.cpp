#include "platform/sandbox_peers.hpp"
#include "platform/process_stat.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "platform/unique_fd.hpp"

namespace velmora::platform {
namespace {

constexpr unsigned kListening = 10;  // TCP_LISTEN of the kernel's socket states

// When `pid` started (with the pid, it names one process); nothing once it is gone.
std::optional<unsigned long long> process_start_time(pid_t pid) {
  ProcessStat stat;
  if (!read_process_stat(pid, stat)) return std::nullopt;
  return stat.start_time;
}

// The peer's own socket, as this machine's kernel holds it.
struct PeerSocket {
  bool found = false;      // false: no socket of this machine has that address
  unsigned inode = 0;      // 0: held by no process (closed, or in TIME_WAIT)
  bool failed = false;     // the kernel could not be asked
};

// Asks sock_diag for the socket whose own end is `peer` and whose other end
// is `local`: the connecting side of our accepted connection.
PeerSocket peer_socket(const sockaddr_storage& local, const sockaddr_storage& peer) {
  PeerSocket result;
  inet_diag_req_v2 request{};
  request.sdiag_protocol = IPPROTO_TCP;
  request.idiag_states = ~0U;
  request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  const auto v4_of = [](const sockaddr_storage& address, std::uint32_t* out, std::uint16_t* port) {
    if (address.ss_family == AF_INET) {
      const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
      out[0] = v4.sin_addr.s_addr;
      *port = v4.sin_port;
      return true;
    }
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    if (!IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) return false;
    std::memcpy(out, &v6.sin6_addr.s6_addr[12], 4);
    *port = v6.sin6_port;
    return true;
  };
  // An IPv4 peer of an IPv6 listener connected from an IPv4 socket.
  const bool v4 = v4_of(peer, request.id.idiag_src, &request.id.idiag_sport) &&
                  v4_of(local, request.id.idiag_dst, &request.id.idiag_dport);
  if (v4) {
    request.sdiag_family = AF_INET;
  } else {
    request.sdiag_family = AF_INET6;
    const auto& from = reinterpret_cast<const sockaddr_in6&>(peer);
    const auto& to = reinterpret_cast<const sockaddr_in6&>(local);
    std::memcpy(request.id.idiag_src, &from.sin6_addr, 16);
    std::memcpy(request.id.idiag_dst, &to.sin6_addr, 16);
    request.id.idiag_sport = from.sin6_port;
    request.id.idiag_dport = to.sin6_port;
  }

  UniqueFd diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!diag) {
    result.failed = true;
    return result;
  }
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.request = request;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(diag.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    result.failed = true;
    return result;
  }
  alignas(nlmsghdr) char answer[8192];
  ssize_t got = 0;
  do {
    got = ::recv(diag.get(), answer, sizeof answer, 0);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) {
    result.failed = true;
    return result;
  }
  const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
  const char* payload = answer + NLMSG_HDRLEN;
  if (static_cast<std::size_t>(got) < sizeof(nlmsghdr) || header->nlmsg_len > static_cast<std::size_t>(got)) {
    result.failed = true;
    return result;
  }
  if (header->nlmsg_type == NLMSG_ERROR) {
    if (header->nlmsg_len < NLMSG_HDRLEN + sizeof(nlmsgerr)) {
      result.failed = true;
      return result;
    }
    const auto* error = reinterpret_cast<const nlmsgerr*>(payload);
    if (error->error == -ENOENT) return result;  // nothing of this machine: a remote peer
    result.failed = true;
    return result;
  }
  if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_HDRLEN + sizeof(inet_diag_msg)) {
    result.failed = true;
    return result;
  }
  const auto* found = reinterpret_cast<const inet_diag_msg*>(payload);
  // The lookup falls back to a listener on the peer's address and port: a
  // listener is not the peer.
  if (found->idiag_state == kListening || found->id.idiag_sport != request.id.idiag_sport ||
      found->id.idiag_dport != request.id.idiag_dport) {
    return result;
  }
  result.found = true;
  result.inode = found->idiag_inode;
  return result;
}

// Calls `each` with every process below `root` (itself included), through
// the kernel's lists of each thread's children.
template <typename Each>
void for_each_below(pid_t root, const Each& each) {
  std::vector<pid_t> pending{root};
  std::vector<pid_t> seen;
  while (!pending.empty()) {
    const pid_t pid = pending.back();
    pending.pop_back();
    if (std::ranges::find(seen, pid) != seen.end()) continue;
    seen.push_back(pid);
    each(pid);
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* folder = ::opendir(tasks.c_str());
    if (!folder) continue;
    while (const dirent* task = ::readdir(folder)) {
      if (task->d_name[0] == '.') continue;
      std::ifstream children(tasks + "/" + task->d_name + "/children");
      pid_t child = 0;
      while (children >> child) pending.push_back(child);
    }
    ::closedir(folder);
  }
}

// Whether `pid` is seen holding `link` ("socket:[INODE]") among its
// descriptors; a process whose table cannot be read is not.
bool holds_socket(pid_t pid, const std::string& link) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* folder = ::opendir(fds.c_str());
  if (!folder) return false;
  bool held = false;
  char target[64];
  while (const dirent* entry = ::readdir(folder)) {
    if (entry->d_name[0] == '.') continue;
    const ssize_t length = ::readlinkat(::dirfd(folder), entry->d_name, target, sizeof target);
    if (length == static_cast<ssize_t>(link.size()) && std::memcmp(target, link.data(), link.size()) == 0) {
      held = true;
      break;
    }
  }
  ::closedir(folder);
  return held;
}

// Whether any process of this machine whose descriptors can be read holds
// `link` (the other users' processes, and those that made themselves
// unreadable, cannot be looked into).
bool held_by_some_process(const std::string& link) {
  DIR* processes = ::opendir("/proc");
  if (!processes) return false;
  bool held = false;
  while (const dirent* entry = ::readdir(processes)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    if (holds_socket(static_cast<pid_t>(pid), link)) {
      held = true;
      break;
    }
  }
  ::closedir(processes);
  return held;
}

}  // namespace

void SandboxRoots::note(pid_t root) {
  const auto started = process_start_time(root);
  if (!started) return;  // already gone, and everything below it
  const std::scoped_lock lock(mutex_);
  roots_.push_back({root, *started});
}

std::vector<pid_t> SandboxRoots::live() {
  const std::scoped_lock lock(mutex_);
  std::erase_if(roots_, [](const Root& root) { return process_start_time(root.pid) != root.started; });
  std::vector<pid_t> pids;
  pids.reserve(roots_.size());
  for (const auto& root : roots_) pids.push_back(root.pid);
  return pids;
}

bool peer_is_sandboxed(SandboxRoots& sandboxes, int connected) {
  sockaddr_storage local{};
  sockaddr_storage peer{};
  socklen_t local_length = sizeof local;
  socklen_t peer_length = sizeof peer;
  if (::getsockname(connected, reinterpret_cast<sockaddr*>(&local), &local_length) != 0 ||
      ::getpeername(connected, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0) {
    return true;  // gone already: nothing to serve
  }
  if (peer.ss_family != AF_INET && peer.ss_family != AF_INET6) return false;
  // With no sandbox running there is nobody to refuse.
  const auto roots = sandboxes.live();
  if (roots.empty()) return false;
  const PeerSocket socket = peer_socket(local, peer);
  if (socket.failed) return true;  // unknown: never served on a guess
  if (!socket.found) return false;
  // Its request may still be waiting here: whoever closed it stays unknown.
  if (socket.inode == 0) return true;
  const std::string link = "socket:[" + std::to_string(socket.inode) + "]";
  bool held = false;
  for (const pid_t root : roots) {
    for_each_below(root, [&](pid_t pid) { held = held || holds_socket(pid, link); });
    if (held) return true;
  }
  // Served only when a process outside every sandbox is seen holding it.
  // Seen held by none: its only descriptor may be in flight (sent over a
  // Unix socket and not yet received), where a sandbox put it to hide whose
  // it is, or held by a process whose table cannot be read (pasta, which
  // confines itself, and the sandboxes' own processes among them).
  return !held_by_some_process(link);
}

}  // namespace velmora::platform
