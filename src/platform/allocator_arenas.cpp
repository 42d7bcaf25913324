#include "platform/allocator_arenas.hpp"

#include <malloc.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace velmora::platform {

namespace {
constexpr int kArenas = 4;
// Blocks from 1 MiB up (picture buffers, file contents) are mapped on their
// own and unmapped when freed. A fixed threshold also turns off glibc's
// sliding one, which after the first such free would serve blocks of up to
// 32 MiB from the arenas, where freed memory stays resident.
constexpr int kMapThresholdBytes = 1 << 20;

// How long after the last large work the trim runs: long enough that what
// the work held (its arguments, its answer's text and tree) has been freed
// by the threads that held it, short enough that a user sees the memory go.
constexpr auto kTrimDelay = std::chrono::milliseconds(300);

// How long the program stays quiet after small work before the trim. Small
// work adds up: a long day of small calls (windows and tabs made and
// dropped, listings answered; the long day bench, five minutes) left 12 MB
// free inside the arenas, of which one trim once the program was idle gave
// back 7.7 MB. Once the user pauses, that goes back too; a busy program,
// whose calls come sooner, pays no trim meanwhile.
constexpr auto kQuietDelay = std::chrono::seconds(2);

// The thread that trims. Never destroyed: a process that ends while it waits
// tears nothing down under it.
class Trimmer {
 public:
  // Large work's trim comes kTrimDelay after it; small work moves a trim
  // that would come sooner than kQuietDelay after it later, never sooner.
  void arm(bool large) {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      const auto now = std::chrono::steady_clock::now();
      if (large) {
        due_ = now + kTrimDelay;
      } else if (!due_ || *due_ < now + kQuietDelay) {
        due_ = now + kQuietDelay;
      } else {
        return;
      }
      // A thread already waiting for a trim finds the new time when it
      // wakes for the old one: only one that waits for none is woken.
      wake = !waiting_;
      waiting_ = true;
      if (!started_) {
        // Under an address-space limit a thread may not start: the memory
        // then stays until a later call finds room for one.
        try {
          std::thread([this] { run(); }).detach();
          started_ = true;
        } catch (const std::system_error&) {
          due_.reset();
          waiting_ = false;
          return;
        }
      }
    }
    if (wake) wake_.notify_one();
  }

 private:
  void run() {
    pthread_setname_np(pthread_self(), "velmora-trim");
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return due_.has_value(); });
      // Work that comes while it waits moves the trim later.
      while (std::chrono::steady_clock::now() < *due_) wake_.wait_until(lock, *due_);
      due_.reset();
      waiting_ = false;
      lock.unlock();
      ::malloc_trim(0);
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<std::chrono::steady_clock::time_point> due_;
  bool waiting_ = false;  // the thread has a trim to wait for
  bool started_ = false;
};

Trimmer& trimmer() {
  static Trimmer* const instance = new Trimmer;
  return *instance;
}

}  // namespace

void limit_allocator_arenas() {
  (void)::mallopt(M_ARENA_MAX, kArenas);
  (void)::mallopt(M_MMAP_THRESHOLD, kMapThresholdBytes);
}

void give_back_memory_after(std::size_t bytes) { trimmer().arm(bytes >= kLargeWorkBytes); }

}  // namespace velmora::platform
