#include "platform/process_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <utility>

#include "platform/os_error.hpp"
#include "platform/process_stat.hpp"

namespace velmora::platform {
namespace {

// The tree of the process that installed it; a fork's copy of the pointer
// names no tree of the child's.
std::atomic<ProcessTree*> installed_tree{nullptr};
std::atomic<pid_t> installed_by{0};

struct Descendant {
  pid_t pid = 0;
  ProcessStat stat;
  bool below = false;
};

// More processes than a container or a desktop session runs; beyond it the
// rest are not looked at.
constexpr std::size_t kMostProcesses = 8192;
// More than a run ever has below it; beyond it an end kills without a record
// (and so without waiting for a grace) and looks again until its bound.
constexpr std::size_t kMostDescendants = 1024;

// The process table as an end reads it. Static storage, not the tree's:
// there is one tree in a process, and pages nobody has written cost
// nothing until an end reads the table.
std::array<Descendant, kMostProcesses> process_table;

// The daemons that take away what they put in the session as they end, and
// that the session's next programs trip over when they do not: a bus
// daemon (its socket), the accessibility bus's launcher (the bus's address,
// on the display and in the runtime folder) and its registry. `end` asks
// them with SIGTERM first; everything else ends by SIGKILL at once, since
// nothing of it outlives it (a page process, a sandbox) and a helper that
// exits in order on SIGTERM only makes the end slower. By the short name
// the kernel keeps (15 bytes).
constexpr std::string_view kAskedFirst[] = {"dbus-daemon", "at-spi-bus-laun", "at-spi2-registr"};

bool asked_first(const ProcessStat& stat) {
  for (const std::string_view name : kAskedFirst) {
    if (name == stat.name) return true;
  }
  return false;
}

// A process this end has signalled (a pid and its start time name one
// process): killed, or asked and given until `deadline` (ms).
struct Signalled {
  pid_t pid = 0;
  unsigned long long start_time = 0;
  bool killed = false;
  long deadline = 0;
};

// For a child of this process (of any of its threads).
void kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

long now_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000L + now.tv_nsec / 1'000'000L;
}

}  // namespace

// Everything `end` and the reaping pass work in, made with the tree.
struct ProcessTree::Memory {
  // Enough for the programs a run hands to the user; the oldest slot is
  // reused past that (its program has long been the user's).
  std::array<std::atomic<pid_t>, 256> spared_sessions{};
  std::atomic<unsigned> next_spared_slot{0};
  std::array<Signalled, kMostDescendants> signalled;
  std::array<pollfd, kMostDescendants> watches;
  std::atomic_flag end_in_use = ATOMIC_FLAG_INIT;
  // The zombies the last reaping pass saw (the tree's thread alone uses it).
  std::array<pid_t, 256> zombies_seen{};
  std::size_t zombies_seen_count = 0;

  // An empty slot holds 0, which is also the session of every process
  // whose session leader is outside this pid namespace (a container's):
  // never spared.
  bool is_spared_session(pid_t session) const {
    if (session <= 0) return false;
    for (const auto& slot : spared_sessions) {
      if (slot.load(std::memory_order_relaxed) == session) return true;
    }
    return false;
  }

  // Reads the process table and marks what is below `self`: a process is
  // below when its parent is `self` or below it, at any depth (a descendant
  // whose parent is gone already is this process's child while it adopts,
  // or was adopted by the system). How many entries were read.
  std::size_t read_tree(pid_t self) {
    std::size_t count = 0;
    if (const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC); proc >= 0) {
      alignas(dirent64) char entries[8192];
      for (long got; count < kMostProcesses && (got = ::syscall(SYS_getdents64, proc, entries, sizeof entries)) > 0;) {
        for (long offset = 0; offset < got && count < kMostProcesses;) {
          const auto* entry = reinterpret_cast<const dirent64*>(entries + offset);
          offset += entry->d_reclen;
          if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
          long pid = 0;
          for (const char* digit = entry->d_name; *digit >= '0' && *digit <= '9'; ++digit) pid = pid * 10 + (*digit - '0');
          Descendant& found = process_table[count];
          if (pid <= 0 || !read_process_stat(static_cast<pid_t>(pid), found.stat)) continue;
          found.pid = static_cast<pid_t>(pid);
          found.below = false;
          ++count;
        }
      }
      ::close(proc);
    }
    // Passes over the table until one marks nobody new.
    for (bool grew = true; grew;) {
      grew = false;
      for (std::size_t i = 0; i < count; ++i) {
        if (process_table[i].below) continue;
        bool parent_below = process_table[i].stat.parent == self;
        for (std::size_t j = 0; j < count && !parent_below; ++j) {
          parent_below = process_table[j].below && process_table[j].pid == process_table[i].stat.parent;
        }
        if (parent_below) process_table[i].below = grew = true;
      }
    }
    return count;
  }

  // What this end did to `one` so far; null when nothing.
  Signalled* signalled_before(const Descendant& one, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      if (signalled[i].pid == one.pid && signalled[i].start_time == one.stat.start_time) return &signalled[i];
    }
    return nullptr;
  }

  // Waits until every watched process has ended or `until` (ms) has come.
  void wait_for_ends(std::size_t watched, long until) {
    for (std::size_t open = watched; open > 0;) {
      const long left = until - now_ms();
      if (left <= 0) return;
      const int ready = ::poll(watches.data(), watched, static_cast<int>(left));
      if (ready < 0 && errno != EINTR) return;
      for (std::size_t i = 0; i < watched && ready > 0; ++i) {
        if (watches[i].fd >= 0 && watches[i].revents != 0) {
          // poll passes over a negative descriptor: an ended one is
          // watched no longer, and closed once the wait is over.
          watches[i].fd = -watches[i].fd - 1;
          --open;
        }
      }
    }
  }

  void close_watches(std::size_t watched) {
    for (std::size_t i = 0; i < watched; ++i) ::close(watches[i].fd >= 0 ? watches[i].fd : -watches[i].fd - 1);
  }
};

struct ProcessTree::Job {
  void (*become)(const void*);
  const void* argument;
  ForkedChild kind;
  pid_t pid = -1;
  int error = 0;
  bool finished = false;
};

ProcessTree* ProcessTree::current() {
  return installed_by.load() == ::getpid() ? installed_tree.load() : nullptr;
}

ProcessTree& ProcessTree::of_this_process() {
  if (ProcessTree* tree = current()) return *tree;
  static std::mutex making;
  std::lock_guard lock(making);
  if (ProcessTree* tree = current()) return *tree;
  return *new ProcessTree();  // never destroyed, as the program's own
}

ProcessTree::ProcessTree()
    : memory_(std::make_unique<Memory>()), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (current() != nullptr) {
    std::fputs("velmora: a second process tree was made in one process\n", stderr);
    std::abort();
  }
  if (!wake_) {  // its thread could never be woken: nothing could be started
    std::fputs("velmora: the process tree could not be made (no eventfd)\n", stderr);
    std::abort();
  }
  installed_tree.store(this);
  installed_by.store(::getpid());
}

ProcessTree::~ProcessTree() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    wake();
  }
  if (thread_.joinable()) thread_.join();
  if (adopting_.load()) (void)::prctl(PR_SET_CHILD_SUBREAPER, 0);
  installed_tree.store(nullptr);
}

void ProcessTree::start_thread() {
  if (!thread_.joinable()) thread_ = std::thread([this] { serve(); });
}

void ProcessTree::wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto wrote = ::write(wake_.get(), &one, sizeof one);
}

void ProcessTree::adopt_orphans() {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return;
  std::lock_guard lock(mutex_);
  adopting_.store(true);
  start_thread();
  wake();
}

void ProcessTree::spare_session(pid_t session) {
  const unsigned slot = memory_->next_spared_slot.fetch_add(1, std::memory_order_relaxed) %
                        memory_->spared_sessions.size();
  memory_->spared_sessions[slot].store(session, std::memory_order_relaxed);
}

core::Result<pid_t> ProcessTree::fork_child(void (*become)(const void*), const void* argument, ForkedChild kind) {
  Job job{become, argument, kind};
  {
    std::unique_lock lock(mutex_);
    start_thread();
    jobs_.push_back(&job);
    wake();
    done_.wait(lock, [&] { return job.finished; });
  }
  if (job.pid < 0) return core::fail(os_error_text(job.error));
  // Handed to the user: its session stays when the tree ends.
  if (kind == ForkedChild::handed_over) spare_session(job.pid);
  return job.pid;
}

void ProcessTree::end_with_sandbox(pid_t sandbox, pid_t helper) {
  WatchedHelper watched{UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, sandbox, 0))),
                        UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, helper, 0))), helper};
  if (!watched.sandbox || !watched.helper) {
    kill_and_reap(helper);
    return;
  }
  {
    std::lock_guard lock(added_mutex_);
    added_.push_back(std::move(watched));
  }
  std::lock_guard lock(mutex_);
  start_thread();
  wake();
}

void ProcessTree::watch(std::vector<WatchedHelper>& helpers, std::chrono::steady_clock::time_point& next_reap) {
  using Clock = std::chrono::steady_clock;
  std::vector<pollfd> watched{{wake_.get(), POLLIN, 0}};
  for (const WatchedHelper& one : helpers) {
    // A killed helper's sandbox has ended (its pidfd stays readable): only
    // the helper's own end is waited for then.
    watched.push_back({one.killed ? -1 : one.sandbox.get(), POLLIN, 0});
    watched.push_back({one.helper.get(), POLLIN, 0});
  }
  int timeout = -1;
  if (adopting_.load()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(next_reap - Clock::now()).count();
    timeout = static_cast<int>(std::max<long long>(0, left));
  }
  if (::poll(watched.data(), watched.size(), timeout) > 0) {
    for (std::size_t i = 0; i < helpers.size(); ++i) {
      const bool sandbox_ended = watched[1 + 2 * i].revents != 0;
      const bool helper_ended = watched[2 + 2 * i].revents != 0;
      if (helper_ended) {
        kill_and_reap(helpers[i].helper_pid);  // it has ended: the reap does not wait
        helpers[i].helper_pid = 0;
      } else if (sandbox_ended) {
        // Reaped once its pidfd says it has ended: pasta's end takes tens
        // of milliseconds, in which this thread forks the next children.
        ::kill(helpers[i].helper_pid, SIGKILL);
        helpers[i].killed = true;
      }
    }
    std::erase_if(helpers, [](const WatchedHelper& one) { return one.helper_pid == 0; });
    if (watched[0].revents != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] const auto got = ::read(wake_.get(), &count, sizeof count);
      std::lock_guard lock(added_mutex_);
      for (WatchedHelper& one : added_) helpers.push_back(std::move(one));
      added_.clear();
    }
  }
  if (adopting_.load() && Clock::now() >= next_reap) {
    (void)reap_adopted();
    next_reap = Clock::now() + kReapPeriod;
  }
}

// PR_SET_PDEATHSIG fires when the *thread* that forked the child ends, not
// the process. Commands run on pool threads that come and go, so every fork
// happens on this one thread, which lives as long as the tree (the
// program's is never destroyed: the process's exit ends the thread, and the
// children's signal fires then). It blocks every signal, so no handler of
// ours runs in a child.
void ProcessTree::serve() {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, nullptr);
  std::vector<WatchedHelper> helpers;  // this thread's alone
  auto next_reap = std::chrono::steady_clock::now() + kReapPeriod;
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (jobs_.empty()) {
      // A job or the stop that comes meanwhile leaves the eventfd set.
      lock.unlock();
      watch(helpers, next_reap);
      lock.lock();
      continue;
    }
    Job* job = jobs_.front();
    jobs_.pop_front();
    const pid_t pid = ::fork();
    if (pid == 0) {
      job->become(job->argument);
      ::_exit(127);
    }
    job->pid = pid;
    job->error = pid < 0 ? errno : 0;
    // Set here too, so a kill of the group right after start cannot miss a
    // child that has not yet made its own group.
    if (pid > 0 && job->kind == ForkedChild::own_group) (void)::setpgid(pid, pid);
    job->finished = true;
    done_.notify_all();
  }
  lock.unlock();
  std::lock_guard added(added_mutex_);
  for (WatchedHelper& one : added_) helpers.push_back(std::move(one));
  added_.clear();
  for (const WatchedHelper& one : helpers) kill_and_reap(one.helper_pid);
}

int ProcessTree::reap_adopted() {
  // Adopted orphans go to the main thread (the kernel hands them to the
  // first live thread of the subreaper), which forks nothing itself; the
  // spawner's children are the tree's thread's, and their owners reap them.
  char path[64];
  const pid_t self = ::getpid();
  std::snprintf(path, sizeof path, "/proc/%d/task/%d/children", static_cast<int>(self), static_cast<int>(self));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;  // a kernel without the list: the zombies wait for the end
  char text[4096];
  const ssize_t got = ::read(fd, text, sizeof text);
  ::close(fd);
  std::array<pid_t, 256> zombies{};
  std::size_t zombie_count = 0;
  int reaped = 0;
  long pid = 0;
  for (ssize_t i = 0; got > 0 && i <= got; ++i) {
    if (i < got && text[i] >= '0' && text[i] <= '9') {
      pid = pid * 10 + (text[i] - '0');
      continue;
    }
    const auto child = static_cast<pid_t>(pid);
    pid = 0;
    ProcessStat stat;
    if (child <= 0 || !read_process_stat(child, stat) || stat.state != 'Z') continue;
    bool seen = false;
    for (std::size_t z = 0; z < memory_->zombies_seen_count && !seen; ++z) seen = memory_->zombies_seen[z] == child;
    siginfo_t info{};
    if (seen && ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG) == 0) {
      ++reaped;
    } else if (zombie_count < zombies.size()) {
      zombies[zombie_count++] = child;
    }
  }
  memory_->zombies_seen = zombies;
  memory_->zombies_seen_count = zombie_count;
  return reaped;
}

void ProcessTree::end() {
  Memory& memory = *memory_;
  if (memory.end_in_use.test_and_set()) return;  // another stop is at it
  const pid_t self = ::getpid();
  const long limit = now_ms() + kEndLimit.count();
  std::size_t signalled = 0;
  // Each look signals what it finds that this end has not signalled yet.
  // A killed process can start nothing more, so once a look finds nothing
  // new but the dying, everything is ended: a child one made before its
  // kill shows up in the look after it. Only asked daemons are waited for.
  while (now_ms() < limit) {
    const std::size_t count = memory.read_tree(self);
    std::size_t watched = 0;
    bool progress = false;
    long until = limit;
    for (std::size_t i = 0; i < count; ++i) {
      const Descendant& one = process_table[i];
      if (!one.below || one.stat.state == 'Z' || one.stat.state == 'X' || memory.is_spared_session(one.stat.session)) {
        continue;
      }
      Signalled* before = memory.signalled_before(one, signalled);
      if (before != nullptr && before->killed) continue;  // dying
      int signal = SIGKILL;
      if (before == nullptr && asked_first(one.stat)) signal = SIGTERM;
      if (before != nullptr && now_ms() < before->deadline) signal = 0;  // still within its grace
      if (signal == SIGKILL) {
        ::kill(one.pid, SIGKILL);
        if (before != nullptr) {
          before->killed = true;
        } else if (signalled < memory.signalled.size()) {
          memory.signalled[signalled++] = Signalled{one.pid, one.stat.start_time, true, 0};
        }
        progress = true;
        continue;
      }
      // Asked, now or before: watched through its pidfd until it has ended
      // or its grace is over.
      const int watch = watched < memory.watches.size() ? static_cast<int>(::syscall(SYS_pidfd_open, one.pid, 0)) : -1;
      if (signal == SIGTERM) {
        if (watch >= 0) {
          (void)::syscall(SYS_pidfd_send_signal, watch, SIGTERM, nullptr, 0);
        } else {
          ::kill(one.pid, SIGTERM);
        }
        if (signalled < memory.signalled.size()) {
          before = &memory.signalled[signalled++];
          *before = Signalled{one.pid, one.stat.start_time, false, now_ms() + kEndGrace.count()};
        }
        progress = true;
      }
      if (before != nullptr && before->deadline < until) until = before->deadline;
      if (watch >= 0) {
        memory.watches[watched++] = pollfd{watch, POLLIN, 0};
      } else if (now_ms() + 2 < until) {
        until = now_ms() + 2;  // no pidfd (descriptors short): looked at again soon
      }
    }
    if (!progress && watched == 0 && until == limit) break;
    if (watched > 0) {
      memory.wait_for_ends(watched, until);
      memory.close_watches(watched);
    } else if (!progress) {
      const long pause = until - now_ms();
      const timespec rest{0, (pause > 0 ? pause : 0) * 1'000'000L};
      ::nanosleep(&rest, nullptr);
    }
  }
  memory.end_in_use.clear();
}

}  // namespace velmora::platform
