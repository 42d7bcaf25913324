#include "platform/child_network.hpp"

#include <fcntl.h>
#include <linux/nsfs.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>

#include "platform/loopback_ports.hpp"
#include "platform/namespace_forwarder.hpp"
#include "platform/offline_note.hpp"
#include "platform/os_error.hpp"
#include "platform/sandbox_peers.hpp"
#include "platform/unique_fd.hpp"

namespace velmora::platform {
namespace {

using Clock = std::chrono::steady_clock;

// The last line pasta wrote that says why it stopped (its syslog notes
// aside), or `fallback`.
std::string pasta_reason(int errors, const std::string& fallback) {
  char text[4096] = {};
  const ssize_t got = ::pread(errors, text, sizeof text - 1, 0);
  std::string_view all(text, got > 0 ? static_cast<std::size_t>(got) : 0);
  std::string_view reason;
  while (!all.empty()) {
    const auto end = all.find('\n');
    const auto line = all.substr(0, end);
    if (!line.empty() && !(line.starts_with("Failed to send") && line.ends_with("to syslog"))) reason = line;
    if (end == std::string_view::npos) break;
    all.remove_prefix(end + 1);
  }
  return reason.empty() ? fallback : "pasta: " + std::string(reason);
}

// Reads from `fd` until `complete` says the text is whole, the writer has
// closed it or the deadline passes; what was read.
template <typename Complete>
std::string read_until(int fd, Clock::time_point deadline, const Complete& complete) {
  std::string text;
  while (!complete(text) && text.size() < 4096) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) break;
    char buffer[512];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

// The number after `"name":` in bubblewrap's report.
std::optional<unsigned long long> reported_number(std::string_view report, std::string_view name) {
  const std::string key = "\"" + std::string(name) + "\":";
  auto at = report.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  at += key.size();
  while (at < report.size() && report[at] == ' ') ++at;
  unsigned long long value = 0;
  const auto [end, error] = std::from_chars(report.data() + at, report.data() + report.size(), value);
  if (error != std::errc() || end == report.data() + at) return std::nullopt;
  return value;
}

struct SandboxNamespaces {
  UniqueFd user;
  UniqueFd net;
};

// The namespaces bubblewrap reported, each opened once: the network
// namespace of the sandbox's first process is checked to be the one
// bubblewrap made (its inode), and the user namespace is the one that
// owns it, asked of that same descriptor.
core::Result<SandboxNamespaces> open_namespaces(std::string_view report) {
  const auto pid = reported_number(report, "child-pid");
  const auto net_inode = reported_number(report, "net-namespace");
  if (!pid || !net_inode) return core::fail("bubblewrap reported no network namespace");
  const std::string folder = "/proc/" + std::to_string(*pid);
  const UniqueFd process(::open(folder.c_str(), O_DIRECTORY | O_CLOEXEC));
  if (!process) return core::fail(os_error_text(errno));
  SandboxNamespaces namespaces;
  namespaces.net = UniqueFd(::openat(process.get(), "ns/net", O_RDONLY | O_CLOEXEC));
  if (!namespaces.net) return core::fail(os_error_text(errno));
  struct stat net {};
  if (::fstat(namespaces.net.get(), &net) != 0) return core::fail(os_error_text(errno));
  if (net.st_ino != *net_inode) return core::fail("the sandbox's network namespace is not the one bubblewrap made");
  namespaces.user = UniqueFd(::ioctl(namespaces.net.get(), NS_GET_USERNS));
  if (!namespaces.user) return core::fail(os_error_text(errno));
  if (const int flags = ::fcntl(namespaces.user.get(), F_GETFD); flags >= 0) {
    ::fcntl(namespaces.user.get(), F_SETFD, flags | FD_CLOEXEC);
  }
  return namespaces;
}

void end_and_reap(pid_t pid) {
  ::kill(-pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// pasta, started on the sandbox's namespaces, until it has configured them.
struct StartingPasta {
  pid_t pid = 0;
  UniqueFd ready;   // its pid file: a line once the namespace is configured
  UniqueFd errors;  // what it said
};

core::Result<StartingPasta> launch_pasta(const SandboxNamespaces& namespaces, const ChildNetworkRequest& network,
                                         const NetworkLaunchers& launch) {
  if (::access(std::string(kPasta).c_str(), X_OK) != 0) return core::fail(std::string(kPasta) + ": " + os_error_text(errno));
  int ready[2] = {-1, -1};
  if (::pipe2(ready, O_CLOEXEC) != 0) return core::fail(os_error_text(errno));
  StartingPasta pasta;
  pasta.ready = UniqueFd(ready[0]);
  UniqueFd ready_write(ready[1]);
  pasta.errors = UniqueFd(::memfd_create("pasta-errors", MFD_CLOEXEC));
  if (!pasta.errors) return core::fail(os_error_text(errno));
  const int descriptors[] = {namespaces.user.get(), namespaces.net.get()};
  auto pid = launch.helper(pasta_command(network.host_ports, network.served_ports),
                           {-1, ready_write.get(), pasta.errors.get()}, descriptors);
  if (!pid) return core::fail(std::move(pid.error()));
  pasta.pid = *pid;
  return pasta;
}

// pasta's pid once it has configured the namespace; else it is ended and
// reaped, and why.
core::Result<pid_t> pasta_configured(const StartingPasta& pasta) {
  const std::string said = read_until(pasta.ready.get(), Clock::now() + kNetworkStartLimit,
                                      [](const std::string& text) { return text.find('\n') != std::string::npos; });
  if (said.find('\n') == std::string::npos) {
    end_and_reap(pasta.pid);
    return core::fail(pasta_reason(pasta.errors.get(), "pasta did not configure the namespace"));
  }
  return pasta.pid;
}

// One byte that lets velmora-confine go on; false when the sandbox has
// ended meanwhile (the send fails).
bool let_go(int start) {
  const char go = 1;
  ssize_t sent = 0;
  do {
    sent = ::send(start, &go, 1, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent == 1;
}

}  // namespace

std::vector<std::uint16_t> forwarded_host_ports(std::span<const std::string> environment,
                                                const KeptFromChildren& kept_from_children,
                                                std::span<const std::uint16_t> also) {
  std::vector<std::uint16_t> ports(also.begin(), also.end());
  for (const std::string& entry : environment) {
    const auto equals = entry.find('=');
    if (equals == std::string::npos) continue;
    const auto named = loopback_ports_named(std::string_view(entry).substr(equals + 1));
    ports.insert(ports.end(), named.begin(), named.end());
  }
  const auto kept = kept_from_children.ports();
  std::erase_if(ports, [&](std::uint16_t port) { return std::ranges::find(kept, port) != kept.end(); });
  std::ranges::sort(ports);
  ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
  return ports;
}

std::vector<std::string> pasta_command(std::span<const std::uint16_t> host_ports,
                                       std::span<const std::uint16_t> served_ports) {
  const auto list = [](std::span<const std::uint16_t> ports, std::string_view prefix) {
    if (ports.empty()) return std::string("none");
    std::string text;
    for (const std::uint16_t port : ports) {
      if (!text.empty()) text += ',';
      text += std::string(prefix) + std::to_string(port);
    }
    return text;
  };
  std::vector<std::string> command{std::string(kPasta), "--foreground", "--quiet"};
  // Started as root, pasta would become nobody, who may not join the
  // sandbox's namespaces.
  if (::geteuid() == 0) command.insert(command.end(), {"--runas", "0"});
  // The host's loopback stays out: only the ports listed are forwarded to
  // it, and a port the child serves is bound on the host's loopback alone.
  command.insert(command.end(), {"--config-net", "--no-map-gw", "-T", list(host_ports, ""), "-t",
                                 list(served_ports, "127.0.0.1/"), "-U", "none", "-u", "none", "--userns",
                                 "/proc/self/fd/3", "--netns", "/proc/self/fd/4", "--pid", "/proc/self/fd/1"});
  return command;
}

core::Result<std::uint16_t> free_loopback_port() {
  const UniqueFd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!probe) return core::fail(os_error_text(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(probe.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return core::fail(os_error_text(errno));
  }
  return ntohs(address.sin_port);
}

namespace {

// One start of the sandbox; `unstarted` is set when it ended before it
// was let go, so that its program never ran.
core::Result<pid_t> start_once(std::vector<std::string> bubblewrap_command, const ChildNetworkRequest& network,
                               const NetworkLaunchers& launch, SandboxRoots& sandboxes, bool& unstarted) {
  int info[2] = {-1, -1};
  int start[2] = {-1, -1};
  if (::pipe2(info, O_CLOEXEC) != 0) return core::fail(os_error_text(errno));
  UniqueFd info_read(info[0]);
  UniqueFd info_write(info[1]);
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, start) != 0) return core::fail(os_error_text(errno));
  UniqueFd start_ours(start[0]);
  UniqueFd start_theirs(start[1]);
  // bubblewrap reports its namespaces on 3; velmora-confine, once
  // bubblewrap's set-up is over, says so on kSandboxStartFd and waits
  // there. pasta may only touch the namespace after that: bubblewrap's own
  // loopback set-up fails ("loopback: Failed RTM_NEWADDR") when pasta has
  // brought the loopback up first.
  static_assert(kSandboxStartFd == 4 && kPortRulesFd == 5, "the descriptors below are placed at 3, 4, 5");
  bubblewrap_command.insert(bubblewrap_command.begin() + 1, {"--info-fd", "3"});
  const int descriptors[] = {info_write.get(), start_theirs.get(), network.port_rules};
  auto sandbox = launch.sandbox(std::move(bubblewrap_command),
                                std::span<const int>(descriptors, network.port_rules >= 0 ? 3 : 2));
  if (!sandbox) return sandbox;
  (void)info_write.close();
  (void)start_theirs.close();
  const auto deadline = Clock::now() + kNetworkStartLimit;
  const std::string report = read_until(info_read.get(), deadline,
                                        [](const std::string& text) { return text.find('}') != std::string::npos; });
  // bubblewrap that failed before it made the namespaces says why on its
  // standard error and ends, as for any other child.
  if (report.empty()) return sandbox;
  // Every process of the sandbox holds the other end until it ends or
  // velmora-confine has written: nothing read means it ended first.
  const std::string running = read_until(start_ours.get(), deadline, [](const std::string& text) { return !text.empty(); });
  if (running.empty() && Clock::now() >= deadline) {
    end_and_reap(*sandbox);
    return core::fail("the sandbox did not start within " + std::to_string(kNetworkStartLimit.count()) + " s");
  }
  if (running.empty()) {
    unstarted = true;
    return sandbox;
  }
  bool gone_on = false;
  core::Result<pid_t> pasta = core::fail(std::string());
  core::Result<SandboxNamespaces> namespaces = core::fail(std::string());
  if (network.outside) {
    namespaces = open_namespaces(report);
    auto starting = namespaces ? launch_pasta(*namespaces, network, launch) : core::fail(namespaces.error());
    if (starting) {
      // Its sockets are the child's (the listeners refuse them,
      // sandbox_peers.hpp) from before it can make any.
      sandboxes.note_carrier(starting->pid, network.host_ports);
      if (network.idle_until_input) {
        gone_on = true;
        if (!let_go(start_ours.get())) {
          end_and_reap(starting->pid);
          unstarted = true;
          return sandbox;
        }
      }
      pasta = pasta_configured(*starting);
    } else {
      pasta = core::fail(std::move(starting.error()));
    }
  }
  if (network.outside && !pasta) {
    if (!network.offline_without_pasta) {
      end_and_reap(*sandbox);
      return core::fail(std::string(kNoNetworkText) + offline_note_text(pasta.error()));
    }
    // Offline: the program's own forwarder carries what the child is given
    // of the host's loopback, and what it serves to the pages.
    if (namespaces && network.kept && network.tree && (!network.host_ports.empty() || !network.served_ports.empty())) {
      auto forwarder = start_namespace_forwarder(*network.tree, *sandbox, namespaces->user.get(), namespaces->net.get(),
                                                 network.host_ports, network.served_ports, *network.kept);
      if (forwarder) {
        launch.end_with_sandbox(*sandbox, *forwarder);
      } else if (!network.served_ports.empty()) {
        end_and_reap(*sandbox);
        return core::fail(std::string(kNoNetworkText) + offline_note_text(pasta.error()) + "（" + forwarder.error() +
                          "）");
      }
    }
    if (network.offline) network.offline(pasta.error());
  }
  if (pasta) launch.end_with_sandbox(*sandbox, *pasta);
  // A sandbox that was killed meanwhile has ended already: the send fails.
  if (!gone_on) unstarted = !let_go(start_ours.get());
  return sandbox;
}

}  // namespace

core::Result<pid_t> start_with_network(std::vector<std::string> bubblewrap_command, const ChildNetworkRequest& network,
                                       const NetworkLaunchers& launch, SandboxRoots& sandboxes) {
  // A sandbox that ends before velmora-confine runs (its set-up failed,
  // the system was out of something for a moment) never ran its program:
  // such a start is made again, a few times at most. Any other end is the
  // owner's to see.
  for (int attempt = 1;; ++attempt) {
    bool unstarted = false;
    auto sandbox = start_once(bubblewrap_command, network, launch, sandboxes, unstarted);
    if (!sandbox || !unstarted || attempt == kSandboxStartAttempts) return sandbox;
    while (::waitpid(*sandbox, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}


}  // namespace velmora::platform
