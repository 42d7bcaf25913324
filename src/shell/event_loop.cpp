#include "shell/event_loop.hpp"

namespace velmora::shell {

EventLoop::EventLoop(const core::Clock& clock) : clock_(clock), loop_thread_(std::this_thread::get_id()) {}

EventLoop::~EventLoop() {
  stop();
  drop_pending();
}

bool EventLoop::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    if (phase_ == Phase::Stopped || stop_requested_) return false;
    tasks_.push_back(std::move(task));
  }
  wakeup_.notify_one();
  return true;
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

void EventLoop::run(std::function<void()> on_started) {
  {
    std::lock_guard lock(mutex_);
    if (phase_ != Phase::Idle) return;
    phase_ = Phase::Running;
    loop_thread_.store(std::this_thread::get_id());
  }
  if (on_started) on_started();
  while (true) {
    TimePoint now;
    TimerId newest = 0;
    std::optional<Task> task;
    {
      std::unique_lock lock(mutex_);
      while (!stop_requested_ && tasks_.empty()) {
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
      if (stop_requested_) break;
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
    if (!fire_due_timers(now, newest)) break;
    if (task) run_task(*task, "event loop");
  }
  {
    std::lock_guard lock(mutex_);
    phase_ = Phase::Stopped;
  }
  drop_pending();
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
    run_task(*timer, "event loop timer");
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
