#pragma once
// Deadlines and measured time of real waits: a child to end, a socket or a
// pipe to turn ready, a poll to return. These read the monotonic clock of the
// machine on purpose and never take a Clock: a test's ManualClock stands still
// unless told to move, so a real wait driven by it would never end.
// Times the app stores or compares with stored ones take the app's Clock.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>

namespace velmora::core {

using MonotonicClock = std::chrono::steady_clock;

// The moment a real wait must end, fixed when made: `Deadline(limit)` ends
// `limit` from now.
class Deadline {
 public:
  explicit Deadline(MonotonicClock::duration limit) : at_(MonotonicClock::now() + limit) {}
  static Deadline at(MonotonicClock::time_point when) { return Deadline(when); }

  MonotonicClock::time_point when() const { return at_; }
  bool expired() const { return MonotonicClock::now() >= at_; }
  // Time left, never below zero.
  MonotonicClock::duration left_exact() const {
    return std::max(at_ - MonotonicClock::now(), MonotonicClock::duration::zero());
  }
  // Time left in whole milliseconds (cut, not rounded), never below zero.
  std::chrono::milliseconds left() const { return std::chrono::duration_cast<std::chrono::milliseconds>(left_exact()); }
  // The time left as poll()'s timeout argument: rounded up to whole
  // milliseconds, so a poll given it does not wake before the deadline and 0
  // means the deadline has passed; at most `slice` (a poll that wakes now and
  // then to look at a stop or a child).
  int left_for_poll(std::chrono::milliseconds slice = std::chrono::milliseconds(std::numeric_limits<int>::max())) const {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(left_exact());
    return static_cast<int>(std::min<std::int64_t>(left.count(), slice.count()));
  }

 private:
  explicit Deadline(MonotonicClock::time_point when) : at_(when) {}
  MonotonicClock::time_point at_;
};

// Time since it was started or last restarted, on the monotonic clock.
class Stopwatch {
 public:
  Stopwatch() : started_(MonotonicClock::now()) {}

  void restart() { started_ = MonotonicClock::now(); }
  MonotonicClock::duration elapsed() const { return MonotonicClock::now() - started_; }
  std::chrono::milliseconds elapsed_millis() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed());
  }
  double elapsed_seconds() const { return std::chrono::duration<double>(elapsed()).count(); }

 private:
  MonotonicClock::time_point started_;
};

// Lets progress events through at most once per interval: the first always,
// then one whenever the interval has passed since the last let through, or
// when the caller forces one (the last step of a task).
class Pacer {
 public:
  explicit Pacer(MonotonicClock::duration interval) : interval_(interval) {}

  bool due(bool force = false) {
    const auto now = MonotonicClock::now();
    if (!force && last_ && now - *last_ < interval_) return false;
    last_ = now;
    return true;
  }

 private:
  MonotonicClock::duration interval_;
  std::optional<MonotonicClock::time_point> last_;
};

}  // namespace velmora::core
