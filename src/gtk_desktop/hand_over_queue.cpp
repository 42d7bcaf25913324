#include "gtk_desktop/hand_over_queue.hpp"

namespace velmora::gtk_desktop {

HandOverQueue::HandOverQueue() : thread_([this] { run(); }) {}

HandOverQueue::~HandOverQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wakeup_.notify_one();
  thread_.join();
}

bool HandOverQueue::push(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || waiting_.size() >= kMostWaiting) return false;
    waiting_.push_back(std::move(work));
  }
  wakeup_.notify_one();
  return true;
}

bool HandOverQueue::has_room() {
  std::lock_guard lock(mutex_);
  return waiting_.size() < kMostWaiting;
}

void HandOverQueue::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wakeup_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
    if (stopping_) break;
    std::function<void()> work = std::move(waiting_.front());
    waiting_.pop_front();
    lock.unlock();
    work();
    work = nullptr;
    lock.lock();
  }
  std::deque<std::function<void()>> dropped = std::move(waiting_);
  lock.unlock();
}

}  // namespace velmora::gtk_desktop
