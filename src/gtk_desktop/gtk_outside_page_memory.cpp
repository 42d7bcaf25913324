// The memory of outside pages' processes, watched from outside them
// (gtk_outside_page_memory_module.hpp). Only its own thread reads /proc;
// the GTK thread takes the count of ends alone.
#include "gtk_desktop/gtk_outside_page_memory_module.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/process_stat.hpp"

namespace velmora::gtk_desktop {
namespace {

// The short name the kernel keeps for WebKit's page processes.
constexpr const char* kPageProcessName = "WebKitWebProces";

// The whole of a small /proc file, or "" when it cannot be read.
std::string read_small(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char chunk[4096];
  for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(got));
  ::close(fd);
  return text;
}

// The children of every thread of `pid`, appended to `out`.
void add_children(pid_t pid, std::vector<pid_t>& out) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* folder = ::opendir(tasks.c_str());
  if (!folder) return;
  while (const dirent* task = ::readdir(folder)) {
    if (task->d_name[0] < '0' || task->d_name[0] > '9') continue;
    const std::string children = read_small(tasks + "/" + task->d_name + "/children");
    const char* at = children.c_str();
    while (*at) {
      char* end = nullptr;
      const long child = std::strtol(at, &end, 10);
      if (end == at) break;
      if (child > 0) out.push_back(static_cast<pid_t>(child));
      at = end;
    }
  }
  ::closedir(folder);
}

// A path as the kernel writes it in a mount table (space, tab, newline
// and backslash in octal).
std::string as_mount_table_writes(const std::string& path) {
  std::string written;
  for (const char c : path) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
      char octal[5];
      std::snprintf(octal, sizeof octal, "\\%03o", static_cast<unsigned char>(c));
      written += octal;
    } else {
      written += c;
    }
  }
  return written;
}

// Whether process `pid` has `mark` mounted (its fifth field, the mount
// point, in its own mount table).
bool has_mount(pid_t pid, const std::string& mark) {
  const std::string table = read_small("/proc/" + std::to_string(pid) + "/mountinfo");
  const std::string point = " " + as_mount_table_writes(mark) + " ";
  for (std::size_t line = 0; line < table.size();) {
    std::size_t end = table.find('\n', line);
    if (end == std::string::npos) end = table.size();
    std::size_t field = line;
    for (int skipped = 0; skipped < 4 && field != std::string::npos && field < end; ++skipped) {
      field = table.find(' ', field + 1);
    }
    if (field != std::string::npos && field < end && table.compare(field, point.size(), point) == 0) return true;
    line = end + 1;
  }
  return false;
}

// The resident memory of `pid` not backed by files nor shared memory
// (statm's resident less its shared), in bytes; 0 once it is gone.
std::size_t own_resident_bytes(pid_t pid) {
  const std::string statm = read_small("/proc/" + std::to_string(pid) + "/statm");
  unsigned long size = 0, resident = 0, shared = 0;
  if (std::sscanf(statm.c_str(), "%lu %lu %lu", &size, &resident, &shared) != 3 || resident < shared) return 0;
  return static_cast<std::size_t>(resident - shared) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Ends `pid` if it is still the process that started at `start_time`: the
// check and the signal go through one descriptor of the process.
bool end_process(pid_t pid, unsigned long long start_time) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return false;
  platform::ProcessStat stat;
  const bool same = platform::read_process_stat(pid, stat) && stat.start_time == start_time;
  const bool ended = same && ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0) == 0;
  ::close(fd);
  return ended;
}

}  // namespace

void OutsidePageMemoryWatch::start(std::string mark, std::size_t bound_mib) {
  if (mark.empty() || thread_.joinable()) return;
  mark_ = std::move(mark);
  bound_bytes_ = bound_mib << 20;
  thread_ = std::thread([this] { run(); });
}

OutsidePageMemoryWatch::~OutsidePageMemoryWatch() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool OutsidePageMemoryWatch::take_end() {
  for (int ends = ends_.load(); ends > 0;) {
    if (ends_.compare_exchange_weak(ends, ends - 1)) return true;
  }
  return false;
}

void OutsidePageMemoryWatch::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    lock.unlock();
    look();
    lock.lock();
    wake_.wait_for(lock, std::chrono::milliseconds(kOutsidePagePollMs), [this] { return stopping_; });
  }
}

void OutsidePageMemoryWatch::look() {
  for (auto& [pid, known] : known_) known.seen = false;
  // The tree below this process, breadth first: the page processes sit
  // below their sandbox's two bubblewrap processes.
  std::vector<pid_t> below;
  add_children(::getpid(), below);
  for (std::size_t next = 0; next < below.size(); ++next) {
    const pid_t pid = below[next];
    platform::ProcessStat stat;
    if (!platform::read_process_stat(pid, stat) || stat.state == 'Z') continue;
    if (std::strcmp(stat.name, kPageProcessName) != 0) {
      add_children(pid, below);
      continue;
    }
    auto found = known_.find(pid);
    if (found == known_.end() || found->second.start_time != stat.start_time) {
      found = known_.insert_or_assign(pid, Known{stat.start_time, has_mount(pid, mark_), false}).first;
    }
    found->second.seen = true;
    if (!found->second.outside) continue;
    const std::size_t held = own_resident_bytes(pid);
    if (held <= bound_bytes_) continue;
    // Counted before the end, which the GTK thread may hear at once.
    ends_.fetch_add(1);
    if (!end_process(pid, stat.start_time)) {
      ends_.fetch_sub(1);
      continue;
    }
    std::fprintf(stderr, "velmora: an outside page's process held %zu MiB, past its %zu MiB: it is ended\n",
                 held >> 20, bound_bytes_ >> 20);
    found->second.outside = false;  // told once
  }
  std::erase_if(known_, [](const auto& entry) { return !entry.second.seen; });
}

}  // namespace velmora::gtk_desktop
