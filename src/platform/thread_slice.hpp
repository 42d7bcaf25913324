#pragma once
// The time slice the scheduler lets the calling thread run before another
// runnable thread on its processor may take over (Linux's EEVDF scheduler,
// from 6.12: sched_setattr's runtime for a normal thread). A thread that
// serves short requests back to back and never waits keeps its processor for
// a whole default slice, and every client it has just answered there waits
// that long to run; a short slice lets them run between its requests. A
// thread that mostly waits is better served by the default slice: with a
// short one, a busy program beside it takes the processor at each of its
// slices' ends. Kernels without per-thread slices ignore the request.
#include <chrono>
#include <optional>

namespace velmora::platform {

enum class ThreadSlice { default_length, short_length };

// Sets the calling thread's slice, keeping its policy and nice value; false
// when the system refused (the slice is then as it was).
bool set_this_thread_slice(ThreadSlice slice);

// Whether a thread counts as busy, window by window: on its processor for at
// least kBusyShare of a window of at least kWindow. Pure, so that the rule
// is tested apart from any clock.
class BusyWindows {
 public:
  static constexpr std::chrono::milliseconds kWindow{1};
  static constexpr double kBusyShare = 0.7;

  BusyWindows(std::chrono::steady_clock::time_point now, std::chrono::nanoseconds processor);

  // Whether a window has passed since the last one ended.
  bool window_over(std::chrono::steady_clock::time_point now) const { return now - window_start_ >= kWindow; }

  // At each look: the slice the thread should have once a window has
  // passed since the last one, else nothing (the window goes on).
  std::optional<ThreadSlice> look(std::chrono::steady_clock::time_point now, std::chrono::nanoseconds processor);

 private:
  std::chrono::steady_clock::time_point window_start_;
  std::chrono::nanoseconds processor_at_start_;
};

// Keeps the calling thread's slice short while it is busy and default while
// it is not (BusyWindows), told after each piece of work it does. One per
// thread, made and used on it only.
class BusyThreadSlice {
 public:
  BusyThreadSlice();
  BusyThreadSlice(const BusyThreadSlice&) = delete;
  BusyThreadSlice& operator=(const BusyThreadSlice&) = delete;

  // A clock read; once a window, the thread's processor time too, and a
  // system call only when the slice changes.
  void after_work();

 private:
  BusyWindows windows_;
  ThreadSlice slice_ = ThreadSlice::default_length;
};

}  // namespace velmora::platform
