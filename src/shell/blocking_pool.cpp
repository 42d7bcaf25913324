#include "shell/blocking_pool.hpp"

#include <algorithm>
#include <optional>

namespace velmora::shell {

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle_timeout)
    : max_threads_(std::max<std::size_t>(1, max_threads)), idle_timeout_(idle_timeout) {}

BlockingPool::~BlockingPool() { shutdown(); }

bool BlockingPool::submit(Task job) { return try_submit(job); }

bool BlockingPool::try_submit(Task& job) {
  {
    std::lock_guard lock(mutex_);
    if (closing_) return false;
    join_finished_locked();
    queue_.push_back(std::move(job));
    // Every queued job beyond the idle threads gets a thread of its own, as
    // long as the cap allows; the rest wait for a thread to come free.
    if (queue_.size() > idle_ && live_ < max_threads_) {
      auto self = workers_.emplace(workers_.end());
      try {
        self->thread = std::thread([this, self] { work(self); });
        ++live_;
      } catch (...) {
        // The system gives no thread (no memory for its stack, a limit on
        // threads). A thread already running takes the job once free, as
        // when the cap is reached; with none, the job is taken back and the
        // caller hears why: never left queued for a thread that never came.
        workers_.erase(self);
        if (live_ == 0) {
          job = std::move(queue_.back());
          queue_.pop_back();
          throw;
        }
      }
    }
  }
  wakeup_.notify_one();
  return true;
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return live_;
}

void BlockingPool::shutdown() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  wakeup_.notify_all();
  // No thread is started once closing_ is set, so the list only shrinks now;
  // each worker drains the queue before it leaves.
  while (true) {
    std::thread thread;
    {
      std::lock_guard lock(mutex_);
      const auto running = std::find_if(workers_.begin(), workers_.end(),
                                        [](const Worker& worker) { return worker.thread.joinable(); });
      if (running == workers_.end()) break;
      thread = std::move(running->thread);
    }
    thread.join();
  }
  std::lock_guard lock(mutex_);
  workers_.clear();
}

void BlockingPool::join_finished_locked() {
  // A finished worker holds no lock any more, so joining it here is quick.
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->finished) {
      if (it->thread.joinable()) it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

void BlockingPool::work(std::list<Worker>::iterator self) {
  std::unique_lock lock(mutex_);
  while (true) {
    if (queue_.empty()) {
      if (closing_) break;
      ++idle_;
      const bool woken = wakeup_.wait_for(lock, idle_timeout_, [this] { return closing_ || !queue_.empty(); });
      --idle_;
      if (!woken) break;  // idle too long: retire
      continue;
    }
    Task job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    run_task(job, "blocking pool");
    job = nullptr;  // release what the job captured before taking the lock again
    lock.lock();
  }
  --live_;
  self->finished = true;
}

}  // namespace velmora::shell
