/*
 * Both queueing a group and retiring a reservation end in advance(), which grants from the front
 * under the one mutex, so no caller polls.
 */
#include "receiver/budget.hpp"

namespace zandel_pontis {

std::uint64_t Budget::granted() const {
  std::lock_guard lock(mutex_);
  return granted_;
}

void Budget::enqueue(ReservationGroup group) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(group));
  advance();
}

void Budget::retire(Reservation& reservation) {
  std::lock_guard lock(mutex_);
  if (reservation.released) return;
  reservation.released = true;
  // An ungranted reservation was never charged; marking it released shrinks its waiting group's
  // sum.
  if (reservation.granted.load(std::memory_order_acquire)) granted_ -= reservation.bytes;
  advance();
}

void Budget::advance() {
  while (!queue_.empty()) {
    ReservationGroup& group = queue_.front();
    std::uint64_t sum = 0;
    for (const auto& weak : group)
      if (auto reservation = weak.lock(); reservation && !reservation->released) sum += reservation->bytes;
    // With total 100 and 80 granted, a sum of 30 waits; after 10 come back it fits. A group with
    // nothing live sums to 0 and is popped.
    if (sum > total_ - granted_) return;  // strictly first in, first out
    for (const auto& weak : group) {
      auto reservation = weak.lock();
      if (!reservation || reservation->released) continue;
      granted_ += reservation->bytes;
      reservation->granted.store(true, std::memory_order_release);
      if (auto wake = reservation->wake.lock()) {
        // Taken while mutex_ is held, so code holding a wake's mutex must not call into Budget.
        std::lock_guard wake_lock(wake->mutex);
        if (!wake->closed) {
          wake->woken = true;
          wake->condition.notify_one();
        }
      }
    }
    queue_.pop_front();
  }
}

}  // namespace zandel_pontis
