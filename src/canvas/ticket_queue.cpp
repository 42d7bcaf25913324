/*
 * Moves the turn on when a ticket has run or was given up, then wakes all waiting jobs so that
 * each compares its number again. `serving_`, `abandoned_` and `poisoned_` are touched only with
 * `mutex_` held.
 */
#include "canvas/ticket_queue.hpp"

#include <exception>

namespace velmora::canvas {

bool TicketQueue::wait_for_turn(std::unique_lock<std::mutex>& lock, std::uint64_t number) {
  turn_changed_.wait(lock, [&] { return poisoned_ || serving_ == number; });
  return !poisoned_;
}

void TicketQueue::abandon(std::uint64_t number) {
  std::lock_guard lock(mutex_);
  if (number == serving_) {
    advance_locked();
  } else if (number > serving_) {
    abandoned_.insert(number);
  }
  turn_changed_.notify_all();
}

void TicketQueue::advance_locked() {
  ++serving_;
  // With ticket 3 done and tickets 4 and 5 abandoned, `serving_` steps from 4 to 6.
  while (!abandoned_.empty() && *abandoned_.begin() == serving_) {
    abandoned_.erase(abandoned_.begin());
    ++serving_;
  }
}

TicketQueue::ServeNextOnExit::ServeNextOnExit(TicketQueue& q)
    : queue(q), exceptions_at_start(std::uncaught_exceptions()) {}

TicketQueue::ServeNextOnExit::~ServeNextOnExit() {
  // Compared with the count at entry, so an exception already unwinding does not poison the queue.
  if (std::uncaught_exceptions() > exceptions_at_start) queue.poisoned_ = true;
  queue.advance_locked();
  queue.turn_changed_.notify_all();
}

std::uint64_t TicketQueue::drawn() const { return next_ticket_.load(); }

std::uint64_t TicketQueue::served() const {
  std::lock_guard lock(mutex_);
  return serving_;
}

bool TicketQueue::is_poisoned() const {
  std::lock_guard lock(mutex_);
  return poisoned_;
}

}  // namespace velmora::canvas
