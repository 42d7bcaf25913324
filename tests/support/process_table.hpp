#pragma once
// The system's process table as /proc shows it, for tests that check which
// processes a run left behind: each live process with its parent, process
// group, session and command line.
#include <sys/types.h>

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

// The processes descended from `root`, not counting it.
std::vector<ProcessEntry> descendants(pid_t root);

}  // namespace velmora::test
