/*
 * Passes a shared word between processes by compare-and-swap and sleeps in the kernel while the
 * word differs from the wanted key. Taking sets the top bit and releasing stores a bare key:
 * acquire(1) turns 1 into 0x80000001, then release(2) leaves 2. No owner is recorded; release
 * checks only the held bit.
 */
#include "wire/keyed_mutex.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <ctime>

namespace zandel_pontis {

namespace {

constexpr std::uint32_t kHeld = 0x80000000u;

// Shared (not FUTEX_PRIVATE) operations: the word lives in a memory file
// mapped by more than one process.
void futex_wait(std::atomic<std::uint32_t>* word, std::uint32_t expected, std::chrono::nanoseconds left) {
  timespec relative{};
  relative.tv_sec = static_cast<time_t>(left.count() / 1'000'000'000);
  relative.tv_nsec = static_cast<long>(left.count() % 1'000'000'000);
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAIT, expected, &relative, nullptr, 0);
}

void futex_wake_all(std::atomic<std::uint32_t>* word) {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace

KeyedResult KeyedMutex::acquire(std::uint64_t key, std::uint32_t timeout_ms) {
  if (key > kMaxKey) return KeyedResult::invalid;
  const auto wanted = static_cast<std::uint32_t>(key);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    std::uint32_t seen = word_->load(std::memory_order_acquire);
    // A weak exchange can fail with the word unchanged, hence the retry; a real change updates
    // seen and leads to the wait.
    while (seen == wanted) {
      if (word_->compare_exchange_weak(seen, kHeld | wanted, std::memory_order_acquire)) return KeyedResult::acquired;
    }
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::nanoseconds::zero()) return KeyedResult::timeout;
    // The kernel sleeps only if the word still equals seen, so a release since the load is not
    // missed. Early wake-ups just loop, with the time left recomputed.
    futex_wait(word_, seen, std::chrono::duration_cast<std::chrono::nanoseconds>(left));
  }
}

bool KeyedMutex::release(std::uint64_t key) {
  if (key > kMaxKey) return false;
  std::uint32_t seen = word_->load(std::memory_order_acquire);
  do {
    if ((seen & kHeld) == 0) return false;
  } while (!word_->compare_exchange_weak(seen, static_cast<std::uint32_t>(key), std::memory_order_release));
  // Waiters may want different keys, so waking only one could leave the right one asleep.
  futex_wake_all(word_);
  return true;
}

bool KeyedMutex::held() const { return (word_->load(std::memory_order_acquire) & kHeld) != 0; }

}  // namespace zandel_pontis
