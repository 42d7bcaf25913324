#pragma once
// A start that fails says so in one line: what the start writes on standard
// error (its threads' and libraries' notes included) is held until the start
// is over. A start that succeeds writes the held text out as it was written;
// one that fails writes only its own line and drops the rest, which would
// otherwise bury the reason under notes about work that never ran.
#include <string_view>

namespace velmora::app {

class HeldStartupErrors {
 public:
  // Standard error goes to a memory file from here on; when none can be made
  // nothing is held.
  HeldStartupErrors();
  ~HeldStartupErrors();  // release(), unless fail() came first
  HeldStartupErrors(const HeldStartupErrors&) = delete;
  HeldStartupErrors& operator=(const HeldStartupErrors&) = delete;

  // The start succeeded: standard error is the real one again, and what was
  // held is written to it.
  void release();
  // The start failed: `line` alone (a line feed is added) is written to the
  // real standard error; what the process writes there afterwards is
  // dropped with what was held.
  void fail(std::string_view line);

 private:
  int real_ = -1;
  int held_ = -1;
};

// Where a line for the user goes now: the real standard error, also while
// a start holds what is written on it. Safe in a fatal exit (no allocation).
int user_error_fd();

}  // namespace velmora::app
