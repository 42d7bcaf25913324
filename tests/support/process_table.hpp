#pragma once
// The system's process table as /proc shows it, for tests that check which
// processes a run left behind: each live process with its parent, process
// group, session and command line.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmora::test {

struct ProcessEntry {
  pid_t pid = 0;
  char state = 0;  // 'R', 'S', 'Z' (ended, not yet reaped), ...
  pid_t ppid = 0;
  pid_t group = 0;
  pid_t session = 0;
  std::string name;          // the short name in /proc/PID/stat
  std::string command_line;  // the arguments joined with spaces
};

// Every process, zombies included (see `state`).
std::vector<ProcessEntry> process_table();

// One process's entry; nothing when there is no such process.
std::optional<ProcessEntry> process_entry(pid_t pid);

// Whether process `pid` has `file` open (a descriptor of it names the file).
bool holds_open(pid_t pid, const std::filesystem::path& file);

// The processes descended from `root`, not counting it.
std::vector<ProcessEntry> descendants(pid_t root);

}  // namespace velmora::test
