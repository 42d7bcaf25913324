#pragma once
// The one event-loop thread. Inline commands, window operations and timers run
// here, one at a time. Other threads hand work over with post(), or with
// run_on_loop_and_wait() when they need the result.
//
// Before the loop runs, the thread that created it counts as the loop thread,
// so start-up code can create windows directly; run() moves that role to the
// thread that calls it. While the loop is idle, another thread may hold the
// role for one piece of work (run_here_or_post). State the loop owns checks
// that its caller holds the role (check_loop_role).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

#include "core/clock.hpp"
#include "core/owner_thread.hpp"
#include "core/result.hpp"
#include "shell/task.hpp"
#include "shell/thread_rule.hpp"
#include "shell/timer_queue.hpp"

namespace velmora::shell {

inline constexpr std::string_view loop_stopped_text = "the event loop is not running";

// True while the calling thread runs loop work: a turn of a loop's own
// thread (its tasks, timers, start-up work) or a task run under a lent role
// (EventLoop::run_here_or_post). All other loop work waits for such a
// thread, so it should hand slow side work elsewhere (the web bridge then
// leaves an answer's socket write to the connection's io thread).
bool runs_loop_work();

class EventLoop {
 public:
  explicit EventLoop(const core::Clock& clock);
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Queues `task`; tasks run in the order they were posted. False (and the
  // task is dropped) once the loop has stopped.
  bool post(Task task);

  // Runs `task` on the calling thread when no thread holds the running
  // loop's role and no timer is due, else queues it as post() does, both in
  // one step, so no hand-over is lost in between. Run here, the calling
  // thread is the loop thread for the length of the work (is_loop_thread()
  // is true there and false on the loop's own thread, which runs nothing
  // until it ends), so loop work stays one at a time and in order, without
  // the two thread wake-ups of a post and its answer: tasks queued before
  // `task` (that the loop thread was woken for but has not reached) run
  // first, and tasks posted meanwhile after it, up to kMostRunOnLoan in all.
  // Queued while another thread holds the role, the task is run by that
  // holder (on its loan, or the loop thread's next turn) and wakes nobody;
  // the loop thread is woken only when nothing holds the role. The loop's
  // own thread, and a loop that is not running yet, always queue. False
  // (and the task is dropped) once the loop has stopped.
  bool run_here_or_post(Task task);

  // Runs `fn` on the loop and waits for its result; inline when called on the
  // loop thread. Fails with loop_stopped_text when the loop stops first.
  template <class F>
  auto run_on_loop_and_wait(F&& fn) -> core::Result<std::invoke_result_t<F&>>;
  // The same, waiting at most `limit` (real time): nothing when it passed
  // first. `fn` is held by value, as it may still run after the wait ended.
  template <class F>
  auto run_on_loop_and_wait_for(F fn, std::chrono::steady_clock::duration limit)
      -> std::optional<core::Result<std::invoke_result_t<F&>>>;

  // Whether the calling thread holds the loop role: the thread that made
  // the loop until run(), then the thread running it, or a caller of
  // run_here_or_post for the length of a task it runs itself.
  bool is_loop_thread() const { return loop_thread_.load() == std::this_thread::get_id(); }

  // The owner-thread check of state the loop owns (the desktop's model and
  // maps): ends the run naming `object`::`entry` when the calling thread
  // does not hold the loop role. The owner is the role, not one thread, as
  // a lent role is as much the loop's as its own thread.
  void check_loop_role(std::string_view object, std::string_view entry) const {
    if (core::owner_thread_checks_enabled() && !is_loop_thread()) core::report_off_owner_thread(object, entry);
  }

  // Runs `task` on the loop once `delay` has passed on the loop's clock.
  TimerId after(std::chrono::steady_clock::duration delay, Task task);
  // False when the timer already fired or was cancelled.
  bool cancel(TimerId id);

  // Makes the loop look at its clock again; call after moving a manual clock.
  // (Posting anything has the same effect.)
  void wake();

  // Runs tasks and timers on the calling thread until stop(). Returns at once
  // when the loop was already stopped. `on_started` runs first, once the
  // calling thread has become the loop thread.
  void run(std::function<void()> on_started = {});
  // Ends run() after the task in hand; pending tasks and timers are dropped.
  // Safe from any thread, including the loop's own.
  void stop();
  bool stopped() const;

 private:
  enum class Phase { Idle, Running, Stopped };

  // A promise that is kept even when the loop drops the task carrying it, so
  // a waiting thread never hangs on a stopped loop.
  template <class R>
  class Promise {
   public:
    explicit Promise(std::promise<core::Result<R>> promise) : promise_(std::move(promise)) {}
    Promise(Promise&& other) noexcept : promise_(std::move(other.promise_)), kept_(std::exchange(other.kept_, true)) {}
    Promise& operator=(Promise&&) = delete;
    ~Promise() {
      if (!kept_) promise_.set_value(core::fail(std::string(loop_stopped_text)));
    }
    void keep(core::Result<R> value) {
      kept_ = true;
      promise_.set_value(std::move(value));
    }

   private:
    std::promise<core::Result<R>> promise_;
    bool kept_ = false;
  };

  void drop_pending();
  // Under the lock: whether the calling thread may take the loop's role now.
  bool may_lend_to(std::thread::id caller) const;
  // Under `lock`, which it holds again on return: runs the queue (up to
  // kMostRunOnLoan tasks) on the calling thread as the loop's role, then
  // gives the role back.
  void run_on_loan(std::unique_lock<std::mutex>& lock);
  // Under the lock: queues `task`; true when the loop thread must be woken.
  bool queue(Task task);
  // On the loop thread: waits until a caller of run_here_or_post is done.
  void wait_for_release(std::unique_lock<std::mutex>& lock);
  // False when the loop was told to stop meanwhile.
  bool fire_due_timers(TimePoint now, TimerId newest);

  const core::Clock& clock_;
  std::atomic<std::thread::id> loop_thread_;
  mutable std::mutex mutex_;
  std::condition_variable wakeup_;
  Phase phase_ = Phase::Idle;
  bool stop_requested_ = false;
  // Some thread holds the loop role: the loop thread running a turn, or a
  // caller of run_here_or_post.
  bool held_ = false;
  // The loop thread waits for a caller of run_here_or_post to give the role back.
  bool waiting_for_release_ = false;
  // How many tasks the holder of a lent role runs, its own included, before
  // giving the role back: its own connections wait meanwhile.
  static constexpr int kMostRunOnLoan = 9;
  std::deque<Task> tasks_;
  TimerQueue timers_;
};

template <class F>
auto EventLoop::run_on_loop_and_wait(F&& fn) -> core::Result<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  if (is_loop_thread()) {
    if constexpr (std::is_void_v<R>) {
      fn();
      return {};
    } else {
      return fn();
    }
  }
  std::promise<core::Result<R>> promise;
  auto future = promise.get_future();
  const bool posted = post([&fn, kept = Promise<R>(std::move(promise))]() mutable {
    if constexpr (std::is_void_v<R>) {
      fn();
      kept.keep({});
    } else {
      kept.keep(fn());
    }
  });
  if (!posted) return core::fail(std::string(loop_stopped_text));
  check_thread_may_wait("the event loop");
  return future.get();
}

template <class F>
auto EventLoop::run_on_loop_and_wait_for(F fn, std::chrono::steady_clock::duration limit)
    -> std::optional<core::Result<std::invoke_result_t<F&>>> {
  using R = std::invoke_result_t<F&>;
  if (is_loop_thread()) return run_on_loop_and_wait(fn);
  std::promise<core::Result<R>> promise;
  auto future = promise.get_future();
  const bool posted = post([fn = std::move(fn), kept = Promise<R>(std::move(promise))]() mutable {
    if constexpr (std::is_void_v<R>) {
      fn();
      kept.keep({});
    } else {
      kept.keep(fn());
    }
  });
  if (!posted) return core::Result<R>(core::fail(std::string(loop_stopped_text)));
  check_thread_may_wait("the event loop");
  if (future.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return future.get();
}

}  // namespace velmora::shell
