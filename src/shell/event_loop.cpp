#include "shell/event_loop.hpp"

#include "shell/thread_rule.hpp"

namespace velmora::shell {
namespace {

thread_local bool running_loop_work = false;

// Marks the calling thread as running loop work for the scope's length;
// the mark it had before comes back after (a loop's work may run another
// loop's work in its place).
class LoopWorkScope {
 public:
  LoopWorkScope() : before_(std::exchange(running_loop_work, true)) {}
  ~LoopWorkScope() { running_loop_work = before_; }
  LoopWorkScope(const LoopWorkScope&) = delete;
  LoopWorkScope& operator=(const LoopWorkScope&) = delete;

 private:
  const bool before_;
};

// One piece of loop work, timed by the stall watch.
void run_loop_task(Task& task, std::string_view where) {
  LoopStallWatch watch(where);
  run_task(task, where);
}

}  // namespace

bool runs_loop_work() { return running_loop_work; }

EventLoop::EventLoop(const core::Clock& clock) : clock_(clock), loop_thread_(std::this_thread::get_id()) {}

EventLoop::~EventLoop() {
  stop();
  drop_pending();
}

bool EventLoop::post(Task task) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (phase_ == Phase::Stopped || stop_requested_) return false;
    wake = queue(std::move(task));
  }
  if (wake) wakeup_.notify_one();
  return true;
}

bool EventLoop::queue(Task task) {
  tasks_.push_back(std::move(task));
  // Whoever holds the role runs the task without being woken: a lent role's
  // holder before giving it back (or it wakes the loop then), the loop
  // thread on its next turn.
  return !held_;
}

TimerId EventLoop::after(std::chrono::steady_clock::duration delay, Task task) {
  TimerId id;
  {
    std::lock_guard lock(mutex_);
    id = timers_.add(clock_.now_monotonic() + delay, std::move(task));
  }
  wakeup_.notify_one();
  return id;
}

bool EventLoop::cancel(TimerId id) {
  std::optional<Task> cancelled;
  {
    std::lock_guard lock(mutex_);
    cancelled = timers_.cancel(id);
  }
  return cancelled.has_value();
}

void EventLoop::wake() { wakeup_.notify_one(); }

bool EventLoop::may_lend_to(std::thread::id caller) const {
  if (phase_ != Phase::Running || stop_requested_ || held_) return false;
  if (const auto deadline = timers_.next_deadline(); deadline && *deadline <= clock_.now_monotonic()) return false;
  return loop_thread_.load() != caller;
}

bool EventLoop::run_here_or_post(Task task) {
  std::unique_lock lock(mutex_);
  if (phase_ == Phase::Stopped || stop_requested_) return false;
  const bool lend = may_lend_to(std::this_thread::get_id());
  const bool wake = queue(std::move(task));
  if (lend) {
    run_on_loan(lock);
    return true;
  }
  lock.unlock();
  if (wake) wakeup_.notify_one();
  return true;
}

void EventLoop::run_on_loan(std::unique_lock<std::mutex>& lock) {
  const std::thread::id loop_thread = loop_thread_.load();
  held_ = true;
  loop_thread_.store(std::this_thread::get_id());
  {
    LoopWorkScope working;
    // The queue in order, this caller's task last among what it found: a
    // queue the loop thread was woken for but has not reached yet runs here
    // rather than wait for it, and work posted meanwhile (other callers found
    // the role held) too, up to a few tasks; the rest is the loop thread's.
    for (int ran = 0; ran < kMostRunOnLoan && !tasks_.empty() && !stop_requested_; ++ran) {
      Task next = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      run_loop_task(next, "event loop");
      lock.lock();
    }
  }
  loop_thread_.store(loop_thread);
  held_ = false;
  // The idle loop thread is woken only when something is left for it;
  // under the lock, as a loop that was waiting to end may be destroyed as
  // soon as it is let go.
  if (waiting_for_release_ || !tasks_.empty()) wakeup_.notify_one();
}

void EventLoop::run(std::function<void()> on_started) {
  {
    std::lock_guard lock(mutex_);
    if (phase_ != Phase::Idle) return;
    phase_ = Phase::Running;
    loop_thread_.store(std::this_thread::get_id());
    held_ = true;  // on_started is loop work too
  }
  if (on_started) {
    LoopWorkScope working;
    on_started();
  }
  bool holding = true;  // this thread holds the loop role for its turn
  while (true) {
    TimePoint now;
    TimerId newest = 0;
    std::optional<Task> task;
    {
      std::unique_lock lock(mutex_);
      if (holding) held_ = false;
      holding = false;
      while (!stop_requested_) {
        if (held_) {
          wait_for_release(lock);
          continue;
        }
        if (!tasks_.empty()) break;
        const auto deadline = timers_.next_deadline();
        if (deadline && *deadline <= clock_.now_monotonic()) break;
        // With a manual clock a timed wait may end without the time having
        // moved; the loop then simply looks again.
        if (deadline) {
          wakeup_.wait_for(lock, *deadline - clock_.now_monotonic());
        } else {
          wakeup_.wait(lock);
        }
      }
      if (stop_requested_) {
        // Work run here by another thread ends before the loop does.
        while (held_) wait_for_release(lock);
        break;
      }
      held_ = holding = true;
      now = clock_.now_monotonic();
      newest = timers_.newest();
      if (!tasks_.empty()) {
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
    }
    // Each turn fires the timers that were due when it began, in deadline
    // order, then runs one task. Timers set meanwhile wait for the next turn,
    // so neither timers nor tasks can starve the other.
    LoopWorkScope working;
    if (!fire_due_timers(now, newest)) {
      std::unique_lock lock(mutex_);
      held_ = false;
      break;
    }
    if (task) run_loop_task(*task, "event loop");
  }
  {
    std::lock_guard lock(mutex_);
    phase_ = Phase::Stopped;
  }
  drop_pending();
}

void EventLoop::wait_for_release(std::unique_lock<std::mutex>& lock) {
  waiting_for_release_ = true;
  wakeup_.wait(lock);
  waiting_for_release_ = false;
}

bool EventLoop::fire_due_timers(TimePoint now, TimerId newest) {
  while (true) {
    std::optional<Task> timer;
    {
      std::lock_guard lock(mutex_);
      if (stop_requested_) return false;
      timer = timers_.take_due(now, newest);
    }
    if (!timer) return true;
    run_loop_task(*timer, "event loop timer");
  }
}

void EventLoop::stop() {
  bool never_ran = false;
  {
    std::lock_guard lock(mutex_);
    stop_requested_ = true;
    if (phase_ == Phase::Idle) {
      phase_ = Phase::Stopped;
      never_ran = true;
    }
  }
  wakeup_.notify_all();
  // A running loop drops its pending work as it leaves run(); one that never
  // ran must do it here, or threads waiting on that work would wait forever.
  if (never_ran) drop_pending();
}

bool EventLoop::stopped() const {
  std::lock_guard lock(mutex_);
  return phase_ == Phase::Stopped;
}

void EventLoop::drop_pending() {
  // Destroyed outside the lock: a dropped task may hold a promise or a call
  // whose destructor reaches back into the loop.
  std::deque<Task> tasks;
  TimerQueue timers;
  {
    std::lock_guard lock(mutex_);
    tasks.swap(tasks_);
    std::swap(timers, timers_);
  }
}

}  // namespace velmora::shell
