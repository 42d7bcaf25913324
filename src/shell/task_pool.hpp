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

// Workers start as tasks arrive, one for each task that finds no idle
// worker, up to the pool's size: a run that spawns few tasks (a command line
// call) starts few threads, and one that spawns none starts none. A task
// that cannot have a new thread waits for a running worker; with no worker
// at all it is refused, as nothing would ever run it.
class TaskPool {
 public:
  // `workers` 0 means one per hardware thread, at least two.
  explicit TaskPool(std::size_t workers);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues a detached task. False (and the task is dropped) after shutdown
  // began, or when the pool has no worker and cannot start one.
  bool spawn(Task task);
  // The most workers that run at once.
  std::size_t worker_count() const { return max_workers_; }

  // Runs what is already queued, then joins every worker. Idempotent.
  void shutdown();

 private:
  void work();

  std::size_t max_workers_;
  std::mutex mutex_;
  std::condition_variable wakeup_;
  std::deque<Task> queue_;
  std::size_t idle_ = 0;  // workers waiting for a task
  bool closing_ = false;
  std::vector<std::thread> workers_;  // grows only while not closing
};

}  // namespace velmora::shell
