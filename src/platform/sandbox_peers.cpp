#include "platform/sandbox_peers.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "platform/peer_socket.hpp"
#include "platform/process_stat.hpp"

namespace velmora::platform {
namespace {

// When `pid` started (with the pid, it names one process); nothing once it is gone.
std::optional<unsigned long long> process_start_time(pid_t pid) {
  ProcessStat stat;
  if (!read_process_stat(pid, stat)) return std::nullopt;
  return stat.start_time;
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

enum class Holding { no, yes, unreadable };

// Whether the carrier `carrier` holds `link` among its descriptors. One
// that has ended holds nothing; a pid taken by another process since can
// only refuse more.
Holding carrier_holds(const SandboxCarrier& carrier, const std::string& link) {
  const std::string folder = "/proc/" + std::to_string(carrier.pid);
  const UniqueFd process(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!process) return Holding::no;
  const int fds = ::openat(process.get(), "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fds < 0) return errno == ENOENT || errno == ESRCH ? Holding::no : Holding::unreadable;
  DIR* folder_of_fds = ::fdopendir(fds);
  if (!folder_of_fds) {
    ::close(fds);
    return Holding::unreadable;
  }
  Holding held = Holding::no;
  char target[64];
  while (const dirent* entry = ::readdir(folder_of_fds)) {
    if (entry->d_name[0] == '.') continue;
    const ssize_t length = ::readlinkat(fds, entry->d_name, target, sizeof target);
    if (length == static_cast<ssize_t>(link.size()) && std::memcmp(target, link.data(), link.size()) == 0) {
      held = Holding::yes;
      break;
    }
  }
  ::closedir(folder_of_fds);
  return held;
}

struct Addresses {
  sockaddr_storage local{};
  sockaddr_storage peer{};
};

// The connection's two addresses; nothing once it is gone.
std::optional<Addresses> addresses_of(int connected) {
  Addresses addresses;
  socklen_t local_length = sizeof addresses.local;
  socklen_t peer_length = sizeof addresses.peer;
  if (::getsockname(connected, reinterpret_cast<sockaddr*>(&addresses.local), &local_length) != 0 ||
      ::getpeername(connected, reinterpret_cast<sockaddr*>(&addresses.peer), &peer_length) != 0) {
    return std::nullopt;
  }
  return addresses;
}

// Whether `carrier` can have made a connection that arrived at `local`:
// it reaches the host's loopback only on the ports it forwards.
bool can_carry(const SandboxCarrier& carrier, const sockaddr_storage& local) {
  if (!is_loopback_address(local)) return true;
  return std::ranges::find(carrier.host_ports, address_port(local)) != carrier.host_ports.end();
}

// Every judgment but the machine's: what the peer's socket is, and whether
// a carrier may hold it. Nothing once the verdict is the machine walk's.
struct Judged {
  PeerVerdict verdict = PeerVerdict::served;
  std::string link;  // "socket:[INODE]" of the peer, for the walks
  std::vector<pid_t> unconfined;
};

Judged judge_quickly(SandboxRoots& sandboxes, int connected) {
  Judged judged;
  const auto addresses = addresses_of(connected);
  if (!addresses) {
    judged.verdict = PeerVerdict::refused;  // gone already: nothing to serve
    return judged;
  }
  if (addresses->peer.ss_family != AF_INET && addresses->peer.ss_family != AF_INET6) return judged;
  // With no sandbox running there is nobody to refuse.
  const LiveSandboxes live = sandboxes.live();
  if (!live.any) return judged;
  const PeerSocket socket = peer_socket(addresses->local, addresses->peer);
  if (socket.failed || (socket.found && socket.inode == 0)) {
    // Unknown: never served on a guess. Held by no descriptor: its request
    // may still be waiting here, and whoever closed it stays unknown.
    judged.verdict = PeerVerdict::refused;
    return judged;
  }
  if (!socket.found) return judged;  // a peer on another machine
  judged.link = "socket:[" + std::to_string(socket.inode) + "]";
  for (const SandboxCarrier& carrier : live.carriers) {
    if (!can_carry(carrier, addresses->local)) continue;
    // A carrier that keeps its table from this process (pasta, confined, as
    // an ordinary user) may hold it.
    if (carrier_holds(carrier, judged.link) != Holding::no) {
      judged.verdict = PeerVerdict::refused;
      return judged;
    }
  }
  if (!live.unconfined.empty()) {
    judged.verdict = PeerVerdict::ask_apart;
    judged.unconfined = live.unconfined;
  }
  return judged;
}

// An unconfined child shares the host's network: any socket of it may be
// the peer. Refused when held below an unconfined root, or seen held by no
// process outside them (in flight over SCM_RIGHTS, where it went to hide
// whose it is; closed; or held where no table can be read).
bool refused_beside_unconfined(const Judged& judged) {
  bool held = false;
  for (const pid_t root : judged.unconfined) {
    for_each_below(root, [&](pid_t pid) { held = held || holds_socket(pid, judged.link); });
    if (held) return true;
  }
  return !held_by_some_process(judged.link);
}

// The thread of judge_peer_apart, started at its first use and serving
// until the process ends.
class ApartJudge {
 public:
  static ApartJudge& instance() {
    static auto* judge = new ApartJudge();  // serves until the process ends
    return *judge;
  }

  void add(SandboxRoots& sandboxes, UniqueFd connected, std::function<void(bool)> done) {
    const std::scoped_lock lock(mutex_);
    pending_.push_back({&sandboxes, std::move(connected), std::move(done)});
    wake_.notify_one();
  }

 private:
  struct Job {
    SandboxRoots* sandboxes = nullptr;
    UniqueFd connected;
    std::function<void(bool)> done;
  };

  ApartJudge() {
    std::thread([this] { serve(); }).detach();
  }

  void serve() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, nullptr);
    while (true) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return !pending_.empty(); });
        job = std::move(pending_.front());
        pending_.pop_front();
      }
      const bool refused = peer_is_sandboxed(*job.sandboxes, job.connected.get());
      job.connected = UniqueFd();
      job.done(refused);
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> pending_;
};

}  // namespace

void SandboxRoots::add(Root root) {
  const std::scoped_lock lock(mutex_);
  roots_.push_back(std::move(root));
}

void SandboxRoots::note(pid_t root, SandboxRootKind kind) {
  UniqueFd exit_watch(static_cast<int>(::syscall(SYS_pidfd_open, root, 0)));
  const auto started = process_start_time(root);
  if (!started) return;  // already gone, and everything below it
  add({root, std::move(exit_watch), *started, kind, false, {}});
}

void SandboxRoots::note_carrier(pid_t carrier, std::vector<std::uint16_t> host_ports) {
  UniqueFd exit_watch(static_cast<int>(::syscall(SYS_pidfd_open, carrier, 0)));
  const auto started = process_start_time(carrier);
  if (!started) return;
  add({carrier, std::move(exit_watch), *started, SandboxRootKind::namespaced, true, std::move(host_ports)});
}

LiveSandboxes SandboxRoots::live() {
  const std::scoped_lock lock(mutex_);
  // One poll for every root that has a pidfd; the others by their start time.
  std::vector<pollfd> watches;
  watches.reserve(roots_.size());
  for (const Root& root : roots_) {
    watches.push_back({root.exit_watch ? root.exit_watch.get() : -1, POLLIN, 0});
  }
  if (!watches.empty() && ::poll(watches.data(), watches.size(), 0) < 0) {
    for (auto& watch : watches) watch.revents = 0;
  }
  std::size_t index = 0;
  std::erase_if(roots_, [&](const Root& root) {
    const pollfd& watch = watches[index++];
    if (watch.fd >= 0) return watch.revents != 0;
    return process_start_time(root.pid) != root.started;
  });
  LiveSandboxes live;
  live.any = !roots_.empty();
  for (const Root& root : roots_) {
    if (root.carrier) {
      live.carriers.push_back({root.pid, root.host_ports});
    } else if (root.kind == SandboxRootKind::unconfined) {
      live.unconfined.push_back(root.pid);
    } else {
      live.namespaced.push_back(root.pid);
    }
  }
  return live;
}

PeerVerdict quick_peer_verdict(SandboxRoots& sandboxes, int connected) {
  return judge_quickly(sandboxes, connected).verdict;
}

bool peer_is_sandboxed(SandboxRoots& sandboxes, int connected) {
  const Judged judged = judge_quickly(sandboxes, connected);
  if (judged.verdict != PeerVerdict::ask_apart) return judged.verdict == PeerVerdict::refused;
  return refused_beside_unconfined(judged);
}

void judge_peer_apart(SandboxRoots& sandboxes, UniqueFd connected, std::function<void(bool refused)> done) {
  ApartJudge::instance().add(sandboxes, std::move(connected), std::move(done));
}

}  // namespace velmora::platform
