/*
 * Keeps each pending timer in two maps, one ordered by deadline and id, one from id to deadline,
 * so that a cancel by id can rebuild the ordered key. Whatever adds or removes a timer changes
 * both.
 */
#include "shell/timer_queue.hpp"

namespace velmora::shell {

TimerId TimerQueue::add(TimePoint deadline, Task task) {
  const TimerId id = next_id_++;
  queue_.emplace(Key{deadline, id}, std::move(task));
  deadlines_.emplace(id, deadline);
  return id;
}

std::optional<Task> TimerQueue::cancel(TimerId id) {
  const auto found = deadlines_.find(id);
  if (found == deadlines_.end()) return std::nullopt;
  auto node = queue_.extract(Key{found->second, id});
  deadlines_.erase(found);
  return std::move(node.mapped());
}

std::optional<TimePoint> TimerQueue::next_deadline() const {
  if (queue_.empty()) return std::nullopt;
  return queue_.begin()->first.first;
}

std::optional<Task> TimerQueue::take_due(TimePoint now, TimerId newest) {
  for (auto it = queue_.begin(); it != queue_.end() && it->first.first <= now; ++it) {
    // Skips rather than stops: with `newest` 5, timer 7 is passed over and a due timer 4 behind it
    // is still taken.
    if (it->first.second > newest) continue;
    auto node = queue_.extract(it);
    deadlines_.erase(node.key().second);
    return std::move(node.mapped());
  }
  return std::nullopt;
}

void TimerQueue::clear() {
  queue_.clear();
  deadlines_.clear();
}

}  // namespace velmora::shell
