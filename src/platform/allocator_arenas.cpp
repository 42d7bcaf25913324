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

// The thread that trims. Never destroyed: a process that ends while it waits
// tears nothing down under it.
class Trimmer {
 public:
  void arm() {
    {
      std::lock_guard lock(mutex_);
      due_ = std::chrono::steady_clock::now() + kTrimDelay;
      if (!started_) {
        // Under an address-space limit a thread may not start: the memory
        // then stays until a later large call finds room for one.
        try {
          std::thread([this] { run(); }).detach();
          started_ = true;
        } catch (const std::system_error&) {
          return;
        }
      }
    }
    wake_.notify_one();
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
      lock.unlock();
      ::malloc_trim(0);
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<std::chrono::steady_clock::time_point> due_;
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

void give_back_memory_after(std::size_t bytes) {
  if (bytes >= kLargeWorkBytes) trimmer().arm();
}

}  // namespace velmora::platform
