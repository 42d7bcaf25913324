#include "shell/task_pool.hpp"

#include <algorithm>
#include <optional>
#include <system_error>

namespace velmora::shell {

TaskPool::TaskPool(std::size_t workers)
    : max_workers_(workers != 0 ? workers : std::max<std::size_t>(2, std::thread::hardware_concurrency())) {
  workers_.reserve(max_workers_);
}

TaskPool::~TaskPool() { shutdown(); }

bool TaskPool::spawn(Task task) {
  std::optional<Task> refused;  // dropped after the lock: its end may answer a call
  {
    std::lock_guard lock(mutex_);
    if (closing_) return false;
    queue_.push_back(std::move(task));
    // Every queued task has an idle worker to take it, or starts one: the
    // pool runs as many tasks at once as when all its workers were started
    // with it.
    if (queue_.size() > idle_ && workers_.size() < max_workers_) {
      try {
        workers_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        // No thread to be had now: the task waits for a running worker, if
        // there is one.
        if (workers_.empty()) {
          refused = std::move(queue_.back());
          queue_.pop_back();
        }
      }
    }
  }
  if (refused) return false;
  wakeup_.notify_one();
  return true;
}

void TaskPool::shutdown() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  wakeup_.notify_all();
  for (std::thread& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
}

void TaskPool::work() {
  while (true) {
    std::optional<Task> task;
    {
      std::unique_lock lock(mutex_);
      ++idle_;
      wakeup_.wait(lock, [this] { return closing_ || !queue_.empty(); });
      --idle_;
      if (queue_.empty()) return;  // closing and drained
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    run_task(*task, "task pool");
  }
}

}  // namespace velmora::shell
