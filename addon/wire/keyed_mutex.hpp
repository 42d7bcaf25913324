#pragma once
// A keyed mutex over one 32-bit word of shared memory, usable across
// processes that map the same memory file. The mutex is always either held
// or released with a key; `acquire` with a key succeeds only once the mutex
// is released with that same key, so producer and receiver can hand a
// surface back and forth in a fixed order. A fresh word (0) is released with
// key 0. Waits are futex waits on the shared word (not process-private).
#include <atomic>
#include <cstdint>

namespace zandel_pontis {

enum class KeyedResult { acquired, timeout, invalid };

class KeyedMutex {
 public:
  // Keys are below 2^31; the top bit of the word marks the mutex held.
  static constexpr std::uint32_t kMaxKey = 0x7FFFFFFF;

  explicit KeyedMutex(std::atomic<std::uint32_t>* word) : word_(word) {}

  // Waits until the mutex is released with `key` and takes it; gives up after
  // `timeout_ms` (0: try once). `invalid` for a key out of range.
  KeyedResult acquire(std::uint64_t key, std::uint32_t timeout_ms);
  // Releases a held mutex with `key` and wakes its waiters; false when the
  // mutex is not held or the key is out of range.
  bool release(std::uint64_t key);
  bool held() const;

 private:
  std::atomic<std::uint32_t>* word_;
};

}  // namespace zandel_pontis
