#pragma once
// The shared asynchronous runtime: the event loop (with its timers), the task
// pool and the growing blocking pool, all on one injectable clock. Shutdown
// stops the loop and joins every thread, so no thread outlives the runtime.
#include <chrono>
#include <cstddef>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/clock.hpp"
#include "shell/blocking_pool.hpp"
#include "shell/event_loop.hpp"
#include "shell/strand.hpp"
#include "shell/task.hpp"
#include "shell/task_pool.hpp"
#include "shell/timer_queue.hpp"

namespace velmora::shell {

struct RuntimeOptions {
  std::size_t task_workers = 0;  // 0: one per hardware thread, at least two
  std::size_t blocking_max_threads = 64;
  std::chrono::milliseconds blocking_idle_timeout{10'000};
};

class Runtime {
 public:
  // `clock` null means the system clock.
  Runtime(std::shared_ptr<const core::Clock> clock, RuntimeOptions options);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  const core::Clock& clock() const { return *clock_; }
  EventLoop& loop() { return loop_; }
  TaskPool& tasks() { return tasks_; }
  BlockingPool& blocking() { return blocking_; }

  // The everyday operations, named as handlers use them.
  bool post(Task task) { return loop_.post(std::move(task)); }
  bool run_here_or_post(Task task) { return loop_.run_here_or_post(std::move(task)); }
  template <class F>
  auto run_on_loop_and_wait(F&& fn) {
    return loop_.run_on_loop_and_wait(std::forward<F>(fn));
  }
  template <class F>
  auto run_on_loop_and_wait_for(F fn, std::chrono::steady_clock::duration limit) {
    return loop_.run_on_loop_and_wait_for(std::move(fn), limit);
  }
  bool is_loop_thread() const { return loop_.is_loop_thread(); }
  bool spawn(Task task) { return tasks_.spawn(std::move(task)); }
  template <class F>
  auto spawn_blocking(F&& fn) {
    return blocking_.spawn_blocking(std::forward<F>(fn));
  }
  // The strand of the store `name` (made on first use, kept for the
  // runtime's life): its calls run in order on the blocking pool.
  Strand& strand(std::string_view name);
  TimerId after(std::chrono::steady_clock::duration delay, Task task) { return loop_.after(delay, std::move(task)); }
  bool cancel(TimerId id) { return loop_.cancel(id); }

  // Stops the loop (its pending work is dropped), then lets the task pool and
  // the blocking pool finish what they hold, and joins them. Idempotent. Must
  // not be called from a runtime thread.
  void shutdown();

 private:
  std::shared_ptr<const core::Clock> clock_;
  EventLoop loop_;
  TaskPool tasks_;
  BlockingPool blocking_;
  std::mutex strands_mutex_;
  std::map<std::string, Strand, std::less<>> strands_;  // guarded by strands_mutex_
};

}  // namespace velmora::shell
