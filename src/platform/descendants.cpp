#include "platform/descendants.hpp"
#include "platform/process_stat.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>

namespace velmora::platform {
namespace {

// Enough for the programs a run hands to the user; the oldest slot is
// reused past that (its program has long been the user's).
std::array<std::atomic<pid_t>, 256> spared_sessions{};
std::atomic<unsigned> next_spared_slot{0};

// An empty slot holds 0, which is also the session of every process whose
// session leader is outside this pid namespace (a container's): never spared.
bool is_spared_session(pid_t session) {
  if (session <= 0) return false;
  for (const auto& slot : spared_sessions) {
    if (slot.load(std::memory_order_relaxed) == session) return true;
  }
  return false;
}

struct Descendant {
  pid_t pid = 0;
  ProcessStat stat;
  bool below = false;
};

// The process table, read into memory made once: more processes than a
// container or a desktop session runs; beyond it the rest are not looked at.
constexpr std::size_t kMostProcesses = 8192;
std::array<Descendant, kMostProcesses> table;
std::atomic_flag table_in_use = ATOMIC_FLAG_INIT;

// Sends SIGKILL to every live descendant of `self` outside the spared
// sessions (and, with `group`, in that process group only); how many there
// were. A group whose leader is outside this pid namespace reads as 0, for
// this process and the children that stayed in it alike. The whole tree is found through the parents, at any depth:
// a descendant whose parent is gone already is this process's child (it is
// the subreaper while the run starts) or was adopted by the system.
int kill_live_descendants(pid_t self, const pid_t* group) {
  if (table_in_use.test_and_set()) return 0;  // another stop is at it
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
        Descendant& found = table[count];
        if (pid <= 0 || !read_process_stat(static_cast<pid_t>(pid), found.stat)) continue;
        found.pid = static_cast<pid_t>(pid);
        found.below = false;
        ++count;
      }
    }
    ::close(proc);
  }
  // Passes over the table until one marks nobody new: a process is below
  // this one when its parent is this one or below it.
  for (bool grew = true; grew;) {
    grew = false;
    for (std::size_t i = 0; i < count; ++i) {
      if (table[i].below) continue;
      bool parent_below = table[i].stat.parent == self;
      for (std::size_t j = 0; j < count && !parent_below; ++j) {
        parent_below = table[j].below && table[j].pid == table[i].stat.parent;
      }
      if (parent_below) table[i].below = grew = true;
    }
  }
  int killed = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const Descendant& one = table[i];
    if (!one.below || one.stat.state == 'Z' || one.stat.state == 'X' || is_spared_session(one.stat.session)) continue;
    if (group != nullptr && one.stat.group != *group) continue;
    ::kill(one.pid, SIGKILL);
    ++killed;
  }
  table_in_use.clear();
  return killed;
}

}  // namespace

void adopt_orphaned_descendants() { (void)::prctl(PR_SET_CHILD_SUBREAPER, 1); }

void stop_adopting_orphans() { (void)::prctl(PR_SET_CHILD_SUBREAPER, 0); }

void spare_handed_over_session(pid_t session) {
  const unsigned slot = next_spared_slot.fetch_add(1, std::memory_order_relaxed) % spared_sessions.size();
  spared_sessions[slot].store(session, std::memory_order_relaxed);
}

void end_descendants(DescendantScope scope) {
  const pid_t self = ::getpid();
  const pid_t own_group = ::getpgrp();
  const pid_t* group = scope == DescendantScope::own_process_group ? &own_group : nullptr;
  // A killed process stays alive for a moment before it turns into a zombie
  // and its own children become this process's.
  for (int pass = 0; pass < 100; ++pass) {
    if (kill_live_descendants(self, group) == 0) return;
    const timespec pause{0, 2'000'000};
    ::nanosleep(&pause, nullptr);
  }
}

}  // namespace velmora::platform
