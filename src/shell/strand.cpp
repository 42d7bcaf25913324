#include "shell/strand.hpp"

#include <utility>

namespace velmora::shell {

bool Strand::post(Task job) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
    if (draining_) return true;
    draining_ = true;
  }
  // Refused (the pool is shutting down) or failed (the system gave the pool
  // no thread): nothing drains this queue, so whatever is in it now is
  // dropped (each job's owner answers for it) and the next post starts over.
  const auto drop_queued = [this] {
    std::deque<Task> dropped;
    std::lock_guard lock(mutex_);
    dropped.swap(queue_);
    draining_ = false;
  };
  try {
    if (pool_.submit([this] { drain(); })) return true;
  } catch (...) {
    drop_queued();
    throw;
  }
  drop_queued();
  return false;
}

void Strand::drain() {
  for (;;) {
    Task job;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) {
        draining_ = false;
        return;
      }
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    run_task(job, "store strand");
  }
}

}  // namespace velmora::shell
