#include "platform/thread_priority.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>
#include <cerrno>
#include <exception>
#include <system_error>
#include <thread>

namespace velmora::platform {

namespace {

// A fixed set of threads, each lowered once when it starts, taking queued
// work in turn. Its threads last as long as the process (the set is never
// destroyed, so exit never waits for work in progress).
class LoweredWorkers {
 public:
  explicit LoweredWorkers(unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      try {
        threads_.emplace_back([this] { serve(); });
      } catch (const std::system_error&) {
        break;
      }
    }
  }
  bool started() const { return !threads_.empty(); }

  void run_and_wait(const std::function<void()>& work) {
    Job job{&work, nullptr, false};
    {
      const std::lock_guard hold(mutex_);
      queue_.push_back(&job);
    }
    queued_.notify_one();
    std::unique_lock hold(mutex_);
    job_done_.wait(hold, [&] { return job.done; });
    if (job.failure) std::rethrow_exception(job.failure);
  }

 private:
  struct Job {
    const std::function<void()>* work;
    std::exception_ptr failure;
    bool done = false;
  };

  void serve() {
    if (const std::optional<int> nice = this_thread_nice_value()) {
      (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), std::min(*nice + kLoweredNiceIncrement, 19));
    }
    std::unique_lock hold(mutex_);
    for (;;) {
      queued_.wait(hold, [&] { return !queue_.empty(); });
      Job* job = queue_.front();
      queue_.pop_front();
      hold.unlock();
      try {
        (*job->work)();
      } catch (...) {
        job->failure = std::current_exception();
      }
      hold.lock();
      job->done = true;
      job_done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable job_done_;
  std::deque<Job*> queue_;
  std::vector<std::thread> threads_;
};

}  // namespace

std::optional<int> this_thread_nice_value() {
  // getpriority may legitimately answer -1, so errno tells a failure apart.
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  if (errno != 0) return std::nullopt;
  return nice;
}

// Every thread that allocates gets its own allocator arena: few threads,
// little memory kept.
unsigned lowered_worker_count() { return std::clamp(std::thread::hardware_concurrency() / 2, 1U, 4U); }

void run_at_lowered_priority(const std::function<void()>& work) {
  static LoweredWorkers* const workers = new LoweredWorkers(lowered_worker_count());
  if (!workers->started()) {
    work();
    return;
  }
  workers->run_and_wait(work);
}

}  // namespace velmora::platform
