#pragma once
// Threads for work that blocks (files, processes, waiting on sockets), kept
// apart from the task pool so that blocking work cannot starve task commands.
// The pool starts a thread whenever a job finds no idle one, up to a cap;
// threads idle for longer than the idle time-out retire.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <future>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include "shell/task.hpp"

namespace velmora::shell {

class BlockingPool {
 public:
  BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle_timeout);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs `fn` on a pool thread; the future carries its result (or, should
  // `fn` throw, its exception). After shutdown the job runs on the calling
  // thread instead, so the future is always kept.
  template <class F>
  auto spawn_blocking(F&& fn) -> std::future<std::invoke_result_t<std::decay_t<F>&>>;

  // spawn_blocking for work that must never run on the caller (a dialog the
  // caller waits for only so long): nothing, and `fn` dropped, after
  // shutdown began.
  template <class F>
  auto try_spawn_blocking(F&& fn) -> std::optional<std::future<std::invoke_result_t<std::decay_t<F>&>>>;

  // Queues a job; false (and the job dropped) after shutdown began.
  bool submit(Task job);

  std::size_t thread_count() const;
  std::size_t max_threads() const { return max_threads_; }

  // Runs what is already queued, then joins every thread. Idempotent.
  void shutdown();

 private:
  struct Worker {
    std::thread thread;
    bool finished = false;
  };
  // Takes `job` only when it was queued.
  bool try_submit(Task& job);
  void work(std::list<Worker>::iterator self);
  void join_finished_locked();

  const std::size_t max_threads_;
  const std::chrono::milliseconds idle_timeout_;
  mutable std::mutex mutex_;
  std::condition_variable wakeup_;
  std::deque<Task> queue_;
  std::list<Worker> workers_;
  std::size_t live_ = 0;
  std::size_t idle_ = 0;
  bool closing_ = false;
};

template <class F>
auto BlockingPool::spawn_blocking(F&& fn) -> std::future<std::invoke_result_t<std::decay_t<F>&>> {
  using R = std::invoke_result_t<std::decay_t<F>&>;
  std::packaged_task<R()> packaged(std::forward<F>(fn));
  auto future = packaged.get_future();
  Task job = [packaged = std::move(packaged)]() mutable { packaged(); };
  if (!try_submit(job)) run_task(job, "blocking pool (after shutdown)");
  return future;
}

template <class F>
auto BlockingPool::try_spawn_blocking(F&& fn) -> std::optional<std::future<std::invoke_result_t<std::decay_t<F>&>>> {
  using R = std::invoke_result_t<std::decay_t<F>&>;
  std::packaged_task<R()> packaged(std::forward<F>(fn));
  auto future = packaged.get_future();
  if (!submit([packaged = std::move(packaged)]() mutable { packaged(); })) return std::nullopt;
  return future;
}

}  // namespace velmora::shell
