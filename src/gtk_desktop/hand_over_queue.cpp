/*
 * Callers and one worker thread share a deque and a byte count under one mutex; the worker runs
 * each piece with the mutex released.
 */
#include "gtk_desktop/hand_over_queue.hpp"

namespace velmora::gtk_desktop {

HandOverQueue::HandOverQueue(std::size_t most_pieces, std::size_t most_bytes)
    : most_pieces_(most_pieces), most_bytes_(most_bytes), thread_([this] { run(); }) {}

HandOverQueue::~HandOverQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wakeup_.notify_one();
  thread_.join();
}

bool HandOverQueue::fits(std::size_t bytes) const {
  // Checking bytes against the limit first keeps the subtraction from wrapping: with limit 100 and
  // 70 held, 30 fits, 31 does not.
  return waiting_.size() < most_pieces_ && bytes <= most_bytes_ && bytes_ <= most_bytes_ - bytes;
}

bool HandOverQueue::push(std::function<void()> work, std::size_t bytes) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || !fits(bytes)) return false;
    waiting_.emplace_back(std::move(work), bytes);
    bytes_ += bytes;
  }
  wakeup_.notify_one();
  return true;
}

bool HandOverQueue::has_room(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  return fits(bytes);
}

void HandOverQueue::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wakeup_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
    if (stopping_) break;
    auto [work, bytes] = std::move(waiting_.front());
    waiting_.pop_front();
    lock.unlock();
    work();
    // Destroys the captures while unlocked, before their bytes are given back.
    work = nullptr;
    lock.lock();
    bytes_ -= bytes;
  }
  // Moved out so that the dropped captures are destroyed after the unlock, not under the mutex.
  auto dropped = std::move(waiting_);
  lock.unlock();
}

}  // namespace velmora::gtk_desktop
