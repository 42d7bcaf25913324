/*
 * Checks threads that must stay responsive: a wait on a marked thread aborts the process, while a
 * slow loop turn is only reported. The mark and the turn's name are kept per thread, so
 * name_loop_turn() has to run on the watch's thread, during its lifetime, to appear in its report.
 */
#include "shell/thread_rule.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace velmora::shell {
namespace {

// A view, not a copy: the text passed in must outlive its use on this thread. Empty means
// unmarked.
thread_local std::string_view never_waits_name;
// What the loop turn on this thread runs, copied: the call it names may be
// gone by the end of the turn.
thread_local std::string turn_name;

}  // namespace

void mark_thread_never_waits(std::string_view name) { never_waits_name = name; }

void check_thread_may_wait(std::string_view for_what) {
  if (never_waits_name.empty() || !thread_checks_enabled()) return;
  std::fprintf(stderr, "thread rule broken: the %.*s thread waits for %.*s\n", static_cast<int>(never_waits_name.size()),
               never_waits_name.data(), static_cast<int>(for_what.size()), for_what.data());
  std::fflush(stderr);
  std::abort();
}

void name_loop_turn(std::string_view name) {
  if (thread_checks_enabled()) turn_name.assign(name);
}

LoopStallWatch::LoopStallWatch(std::string_view where) : where_(where), on_(thread_checks_enabled()) {
  if (!on_) return;
  // Without this, a turn that names nothing would be reported under the previous turn's name
  // instead of `where_`.
  turn_name.clear();
  started_ = std::chrono::steady_clock::now();
}

LoopStallWatch::~LoopStallWatch() {
  if (!on_) return;
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_);
  if (took < kLoopStallLimit) return;
  const std::string_view name = turn_name.empty() ? where_ : std::string_view(turn_name);
  std::fprintf(stderr, "event loop stalled %lld ms in %.*s\n", static_cast<long long>(took.count()),
               static_cast<int>(name.size()), name.data());
}

}  // namespace velmora::shell
