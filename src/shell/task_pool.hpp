#pragma once
// The worker threads of the shared runtime. Task commands run here as detached
// tasks, concurrently with each other and with the event loop.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/task.hpp"

namespace velmora::shell {

class TaskPool {
 public:
  // `workers` 0 means one per hardware thread, at least two.
  explicit TaskPool(std::size_t workers);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues a detached task. False (and the task is dropped) after shutdown began.
  bool spawn(Task task);
  std::size_t worker_count() const { return workers_.size(); }

  // Runs what is already queued, then joins every worker. Idempotent.
  void shutdown();

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wakeup_;
  std::deque<Task> queue_;
  bool closing_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace velmora::shell
