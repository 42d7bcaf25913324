#include "gtk_desktop/engine_processes.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <cstring>

namespace velmora::gtk_desktop {
namespace {

struct Entry {
  pid_t pid = 0;
  pid_t parent = 0;
  pid_t group = 0;
};

// More processes than a container or a desktop session runs; beyond it the
// rest are not looked at.
constexpr std::size_t kMostProcesses = 8192;

// The parent and the group of process `pid` from /proc/PID/stat ("pid (comm)
// state ppid pgrp ..."; the name may hold spaces and parentheses, so the
// fields are read after its last ')').
bool read_entry(pid_t pid, Entry& entry) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[512];
  const ssize_t got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (got <= 0) return false;
  text[got] = '\0';
  const char* after_name = std::strrchr(text, ')');
  if (after_name == nullptr) return false;
  char state = 0;
  int parent = 0;
  int group = 0;
  if (std::sscanf(after_name + 1, " %c %d %d", &state, &parent, &group) != 3) return false;
  entry = {pid, parent, group};
  return true;
}

}  // namespace

void end_engine_processes() {
  static std::atomic_flag running = ATOMIC_FLAG_INIT;
  if (running.test_and_set()) return;
  static std::array<Entry, kMostProcesses> entries;
  static std::array<bool, kMostProcesses> below_us;
  std::size_t count = 0;
  if (DIR* proc = ::opendir("/proc")) {
    while (const dirent* found = ::readdir(proc)) {
      char* end = nullptr;
      const long pid = std::strtol(found->d_name, &end, 10);
      if (pid <= 0 || *end != '\0' || count == kMostProcesses) continue;
      if (read_entry(static_cast<pid_t>(pid), entries[count])) ++count;
    }
    ::closedir(proc);
  }
  // Descendants found by passes over the table until one adds none: a
  // process is below us when its parent is us or below us.
  const pid_t self = ::getpid();
  const pid_t group = ::getpgrp();
  below_us.fill(false);
  for (bool grew = true; grew;) {
    grew = false;
    for (std::size_t i = 0; i < count; ++i) {
      if (below_us[i]) continue;
      bool parent_below = entries[i].parent == self;
      for (std::size_t j = 0; j < count && !parent_below; ++j) {
        parent_below = below_us[j] && entries[j].pid == entries[i].parent;
      }
      if (parent_below) below_us[i] = grew = true;
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (below_us[i] && entries[i].group == group) (void)::kill(entries[i].pid, SIGKILL);
  }
  running.clear();
}

}  // namespace velmora::gtk_desktop
