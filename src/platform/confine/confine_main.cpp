// velmora-confine --cover PATH...   (namespace_cover.hpp: run outside, for a running sandbox)
// velmora-confine [--start-fd=FD] [--ordinary-sockets] [--scoped] [--refused-ports=PORT,...] [--port-rules-fd=FD]
//                 [--unix-sockets-beneath FOLDER]... [--no-shared-memory] [--writes-beneath FOLDER...] -- PROGRAM ARGUMENT...
// Runs inside a sandbox, after bubblewrap has made its mounts (Landlock
// forbids the mounts bubblewrap makes, so it can only come after them):
// adds Landlock's rules (--writes-beneath: writes only beneath the folders,
// a second layer under bubblewrap's read-only view; --scoped: no abstract
// Unix socket or signal outside; --refused-ports: TCP connections to every
// port but those, the list possibly empty; --unix-sockets-beneath, once per
// folder: connections to named Unix sockets only beneath those), with
// --ordinary-sockets the seccomp filter of every confined child (socket
// families, no MPTCP, no io_uring) and, with --no-shared-memory, the seccomp
// filter of memory-bounded children, then becomes PROGRAM. It never runs
// PROGRAM with less than it was asked for: any failure ends it with status 126.
// With --start-fd it first says it runs (one byte on FD: bubblewrap's whole
// set-up, the namespace's loopback among it, is done), makes its Landlock
// ruleset meanwhile, and waits for one byte back (the owner has connected
// the namespace) before it lays any rule on itself; FD is closed before
// PROGRAM runs.
// With --port-rules-fd, FD is a Landlock ruleset its owner made ahead of the
// start (the TCP rules --refused-ports would make, port_rulesets.hpp):
// it is laid as a layer of its own before this process's ruleset, and
// closed before PROGRAM runs, so that nothing PROGRAM starts holds it.
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <optional>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

#include "platform/confine/namespace_cover.hpp"
#include "platform/confine/shared_memory_filter.hpp"
#include "platform/confine/socket_filter.hpp"
#include "platform/landlock.hpp"

namespace {

// "PORT,PORT,...", possibly empty; nothing when an entry is not a port.
std::optional<std::vector<std::uint16_t>> refused_ports(std::string_view list) {
  std::vector<std::uint16_t> ports;
  while (!list.empty()) {
    const auto comma = list.find(',');
    const auto entry = list.substr(0, comma);
    unsigned port = 0;
    const auto [end, error] = std::from_chars(entry.data(), entry.data() + entry.size(), port);
    if (error != std::errc() || end != entry.data() + entry.size() || port > 0xFFFF) return std::nullopt;
    ports.push_back(static_cast<std::uint16_t>(port));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return ports;
}

// A descriptor number of an option ("--name=FD"), above the standard
// streams; nothing when it is not one.
std::optional<int> descriptor_of(std::string_view argument, std::string_view option) {
  const auto number = argument.substr(option.size());
  int fd = -1;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), fd);
  if (error != std::errc() || end != number.data() + number.size() || fd < 3) return std::nullopt;
  return fd;
}

// The start's handshake on `fd`, in two steps: says that the sandbox's
// set-up is over (its owner then starts the child's network), then waits
// to be let go on; true once the owner has.
bool say_running(int fd) {
  const char running = 'r';
  ssize_t done = 0;
  do {
    done = ::send(fd, &running, 1, MSG_NOSIGNAL);
  } while (done < 0 && errno == EINTR);
  return done == 1;
}

bool let_go_on(int fd) {
  char go = 0;
  ssize_t done = 0;
  do {
    done = ::recv(fd, &go, 1, 0);
  } while (done < 0 && errno == EINTR);
  ::close(fd);
  return done == 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "--cover") return velmora::platform::cover_in_namespace(argc - 2, argv + 2);
  velmora::platform::LandlockRules rules;
  bool no_shared_memory = false;
  bool ordinary_sockets = false;
  int program = 1;
  int start_fd = -1;
  int port_rules_fd = -1;
  for (; program < argc && std::string_view(argv[program]) != "--"; ++program) {
    const std::string_view argument = argv[program];
    if (argument.starts_with("--start-fd=") || argument.starts_with("--port-rules-fd=")) {
      const bool start = argument.starts_with("--start-fd=");
      const auto fd = descriptor_of(argument, start ? "--start-fd=" : "--port-rules-fd=");
      if (!fd) {
        program = argc;  // refused below
        break;
      }
      (start ? start_fd : port_rules_fd) = *fd;
    } else if (argument == "--ordinary-sockets") {
      ordinary_sockets = true;
    } else if (argument == "--scoped") {
      rules.scoped = true;
    } else if (argument.starts_with("--refused-ports=")) {
      auto ports = refused_ports(argument.substr(std::string_view("--refused-ports=").size()));
      if (!ports) {
        program = argc;  // refused below
        break;
      }
      rules.refused_ports = std::move(*ports);
    } else if (argument == "--unix-sockets-beneath" && !rules.writable && program + 1 < argc) {
      if (!rules.unix_sockets_beneath) rules.unix_sockets_beneath.emplace();
      rules.unix_sockets_beneath->emplace_back(argv[++program]);
    } else if (argument == "--no-shared-memory") {
      no_shared_memory = true;
    } else if (argument == "--writes-beneath") {
      rules.writable.emplace();
    } else if (rules.writable) {
      rules.writable->emplace_back(argument);
    } else {
      program = argc;  // a folder before --writes-beneath: refused below
    }
  }
  ++program;
  const bool landlock = rules.scoped || rules.writable || rules.refused_ports || rules.unix_sockets_beneath;
  if (program >= argc || (start_fd >= 0 && start_fd == port_rules_fd) ||
      (!landlock && port_rules_fd < 0 && !no_shared_memory && !ordinary_sockets)) {
    std::fprintf(stderr,
                 "velmora-confine: usage: velmora-confine [--start-fd=FD] [--ordinary-sockets] [--scoped] [--refused-ports=PORT,...] "
                 "[--port-rules-fd=FD] [--unix-sockets-beneath FOLDER]... [--no-shared-memory] [--writes-beneath FOLDER...] "
                 "-- PROGRAM ARGUMENT...\n");
    return 126;
  }
  if (start_fd >= 0 && !say_running(start_fd)) return 126;
  // Made while the owner starts the child's network, which needs nothing of
  // it: the TCP rules alone are one rule for each port allowed, some 65,000
  // calls, as long as pasta's start. Nothing of the ruleset applies before
  // it is laid on this process, after the owner lets us go on.
  std::optional<velmora::core::Result<velmora::platform::UniqueFd>> ruleset;
  if (landlock) ruleset = velmora::platform::landlock_ruleset(rules);
  // The owner that never lets us go on has given the start up.
  if (start_fd >= 0 && !let_go_on(start_fd)) return 126;
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    std::fprintf(stderr, "velmora-confine: %s\n", std::strerror(errno));
    return 126;
  }
  if (ruleset) {
    if (!*ruleset) {
      std::fprintf(stderr, "velmora-confine: %s\n", ruleset->error().c_str());
      return 126;
    }
    if (::syscall(SYS_landlock_restrict_self, (*ruleset)->get(), 0U) != 0) {
      std::fprintf(stderr, "velmora-confine: %s\n", std::strerror(errno));
      return 126;
    }
    (void)(*ruleset)->close();
  }
  // The port rules after this process's own layer: each new layer copies
  // the rules of those under it (some 65,000 for the port rules, tens of
  // milliseconds), and nothing is laid after them.
  if (port_rules_fd >= 0) {
    // The kernel refuses a descriptor that is no ruleset (EBADFD): nothing
    // runs with less than was asked.
    if (::syscall(SYS_landlock_restrict_self, port_rules_fd, 0U) != 0) {
      std::fprintf(stderr, "velmora-confine: the port rules: %s\n", std::strerror(errno));
      return 126;
    }
    ::close(port_rules_fd);
  }
  if (ordinary_sockets) {
    if (const auto error = velmora::platform::refuse_unneeded_sockets(); !error.empty()) {
      std::fprintf(stderr, "velmora-confine: %s\n", error.c_str());
      return 126;
    }
  }
  if (no_shared_memory) {
    if (const auto error = velmora::platform::refuse_unbounded_shared_memory(); !error.empty()) {
      std::fprintf(stderr, "velmora-confine: %s\n", error.c_str());
      return 126;
    }
  }
  ::execv(argv[program], argv + program);
  std::fprintf(stderr, "velmora-confine: %s: %s\n", argv[program], std::strerror(errno));
  return 127;
}
