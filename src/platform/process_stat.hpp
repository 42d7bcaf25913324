#pragma once
// The fields of /proc/PID/stat the program reads about other processes.
#include <sys/types.h>

namespace velmora::platform {

struct ProcessStat {
  char state = 0;  // R, S, D, T, Z, X, ...
  pid_t parent = 0;
  pid_t group = 0;
  pid_t session = 0;
  unsigned long long start_time = 0;  // clock ticks after boot: with the pid, names one process
  char name[16] = {};  // the short name (comm), cut at 15 bytes as the kernel keeps it
};

// Reads them for `pid`; false once the process is gone (or its line cannot
// be read). Allocates nothing and takes no lock, so a stop whose threads
// are stuck may call it.
bool read_process_stat(pid_t pid, ProcessStat& out);

}  // namespace velmora::platform
