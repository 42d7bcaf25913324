#pragma once
// Pending timers of the event loop, ordered by deadline and, for equal
// deadlines, by the order they were set. Not thread-safe: the loop guards it.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>

#include "shell/task.hpp"

namespace velmora::shell {

using TimerId = std::uint64_t;
using TimePoint = std::chrono::steady_clock::time_point;

class TimerQueue {
 public:
  TimerId add(TimePoint deadline, Task task);
  // Removes the timer and hands its task back, so the caller can destroy it
  // outside its own lock; empty when the timer already fired or was cancelled.
  std::optional<Task> cancel(TimerId id);
  std::optional<TimePoint> next_deadline() const;
  // The earliest timer set no later than `newest` whose deadline is at or
  // before `now`, removed from the queue.
  std::optional<Task> take_due(TimePoint now, TimerId newest);
  // The id of the timer set last (0 before the first).
  TimerId newest() const { return next_id_ - 1; }
  void clear();
  bool empty() const { return queue_.empty(); }

 private:
  using Key = std::pair<TimePoint, TimerId>;
  TimerId next_id_ = 1;
  std::map<Key, Task> queue_;
  std::unordered_map<TimerId, TimePoint> deadlines_;
};

}  // namespace velmora::shell
