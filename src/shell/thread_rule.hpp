#pragma once
// The program's threading rule, checked where it can break:
//  - the GTK thread never waits for the event loop or a pool (what it hands
//    over is queued), so a thread marked as never waiting that starts such a
//    wait breaks the rule;
//  - an inline turn of the event loop never waits for anything outside the
//    process, so a turn that runs long is a stall, named by what it ran.
// With VELMORA_THREAD_CHECKS=1 in the environment (CTest sets it for every
// test, and the program fixtures for each run) a broken rule is reported on
// standard error: a stall as one line, a wait from a thread that must never
// wait as one line followed by abort(), so the fault shows where it happens
// rather than as a frozen program. On, they cost two clock reads a loop
// turn; off, a flag read.
#include <chrono>
#include <string_view>

#include "core/owner_thread.hpp"

namespace velmora::shell {

// The switch is core's, shared with the owner-thread checks.
using core::kThreadChecksVariable;
using core::thread_checks_enabled;

// An inline turn longer than this is reported as a stall.
inline constexpr std::chrono::milliseconds kLoopStallLimit{300};

// Marks the calling thread as one that must never wait for the event loop
// or a pool; `name` (a literal: it is kept) says which in reports.
void mark_thread_never_waits(std::string_view name);
// Called by every wait for the loop or a pool before it waits: a marked
// thread breaks the rule.
void check_thread_may_wait(std::string_view for_what);

// The loop turn on this thread runs `name` (a command's name): a stall
// report of the turn names it. The last name given in a turn wins.
void name_loop_turn(std::string_view name);

// Times one loop turn on this thread; reports it on standard error when it
// took longer than kLoopStallLimit and the checks are on. `where` names the
// turn when name_loop_turn did not.
class LoopStallWatch {
 public:
  explicit LoopStallWatch(std::string_view where);
  ~LoopStallWatch();
  LoopStallWatch(const LoopStallWatch&) = delete;
  LoopStallWatch& operator=(const LoopStallWatch&) = delete;

 private:
  std::string_view where_;
  std::chrono::steady_clock::time_point started_;
  bool on_;
};

}  // namespace velmora::shell
