#include "platform/descendants.hpp"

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

bool is_spared_session(pid_t session) {
  for (const auto& slot : spared_sessions) {
    if (slot.load(std::memory_order_relaxed) == session) return true;
  }
  return false;
}

// A decimal number at `text`; -1 when there is none. Moves `text` past it.
long descendant_number(const char*& text, const char* end) {
  while (text < end && *text == ' ') ++text;
  long value = -1;
  for (; text < end && *text >= '0' && *text <= '9'; ++text) value = (value < 0 ? 0 : value * 10) + (*text - '0');
  return value;
}

struct DescendantStat {
  char state = 0;
  pid_t parent = 0;
  pid_t group = 0;
  pid_t session = 0;
};

// From /proc/PID/stat: "PID (NAME) STATE PPID PGRP SESSION ...", NAME being
// any bytes, so the fields are read after its last ')'.
bool read_descendant_stat(const char* pid, DescendantStat& out) {
  char path[64] = "/proc/";
  std::size_t length = 6;
  for (const char* c = pid; *c && length < sizeof path - 6; ++c) path[length++] = *c;
  for (const char* c = "/stat"; *c; ++c) path[length++] = *c;
  path[length] = '\0';
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[512];
  const ssize_t got = ::read(fd, text, sizeof text);
  ::close(fd);
  if (got <= 0) return false;
  const char* end = text + got;
  const char* field = end;
  for (const char* c = text; c < end; ++c) {
    if (*c == ')') field = c + 1;
  }
  while (field < end && *field == ' ') ++field;
  if (field >= end) return false;
  out.state = *field++;
  const long parent = descendant_number(field, end);
  const long group = descendant_number(field, end);
  const long session = descendant_number(field, end);
  if (parent < 0 || group < 0 || session < 0) return false;
  out.parent = static_cast<pid_t>(parent);
  out.group = static_cast<pid_t>(group);
  out.session = static_cast<pid_t>(session);
  return true;
}

// Sends SIGKILL to every live child of `self` outside the spared sessions
// (and, with `group` > 0, in that process group only); how many there were.
// An orphan of the tree is a child by then (this process is the subreaper),
// so a few passes end the whole tree.
int kill_live_children(pid_t self, pid_t group) {
  const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return 0;
  int found = 0;
  alignas(dirent64) char entries[8192];
  for (;;) {
    const long got = ::syscall(SYS_getdents64, proc, entries, sizeof entries);
    if (got <= 0) break;
    for (long offset = 0; offset < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(entries + offset);
      offset += entry->d_reclen;
      if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
      DescendantStat stat;
      if (!read_descendant_stat(entry->d_name, stat) || stat.parent != self) continue;
      if (stat.state == 'Z' || stat.state == 'X' || is_spared_session(stat.session)) continue;
      if (group > 0 && stat.group != group) continue;
      const char* name = entry->d_name;
      const long pid = descendant_number(name, name + 16);
      if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
      ++found;
    }
  }
  ::close(proc);
  return found;
}

}  // namespace

void adopt_orphaned_descendants() { (void)::prctl(PR_SET_CHILD_SUBREAPER, 1); }

void spare_handed_over_session(pid_t session) {
  const unsigned slot = next_spared_slot.fetch_add(1, std::memory_order_relaxed) % spared_sessions.size();
  spared_sessions[slot].store(session, std::memory_order_relaxed);
}

void end_descendants(DescendantScope scope) {
  const pid_t self = ::getpid();
  const pid_t group = scope == DescendantScope::own_process_group ? ::getpgrp() : 0;
  // A killed process stays alive for a moment before it turns into a zombie
  // and its own children become this process's.
  for (int pass = 0; pass < 100; ++pass) {
    if (kill_live_children(self, group) == 0) return;
    const timespec pause{0, 2'000'000};
    ::nanosleep(&pause, nullptr);
  }
}

}  // namespace velmora::platform
