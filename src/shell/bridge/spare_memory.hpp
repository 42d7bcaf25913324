#pragma once
// Memory held back for the moment the process has none: a connection whose
// step failed for want of memory gives it back to the system, so that its
// busy answer, or the reads of its lingering close (closing with unread
// bytes would reset the connection and lose the answer), can still be made.
// It is taken again once the system has it (restore). The block is never
// touched, so it costs address space only.
#include <atomic>
#include <cstddef>
#include <new>

namespace velmora::shell::bridge {

class SpareMemory {
 public:
  explicit SpareMemory(std::size_t bytes) : bytes_(bytes) { restore(); }
  ~SpareMemory() { release(); }
  SpareMemory(const SpareMemory&) = delete;
  SpareMemory& operator=(const SpareMemory&) = delete;

  // Safe from any thread.
  void release() { delete[] block_.exchange(nullptr); }
  // True when the block is held after the call.
  bool restore() {
    if (block_.load(std::memory_order_relaxed) != nullptr) return true;
    char* fresh = new (std::nothrow) char[bytes_];
    if (fresh == nullptr) return false;
    char* none = nullptr;
    if (!block_.compare_exchange_strong(none, fresh)) delete[] fresh;
    return true;
  }

 private:
  const std::size_t bytes_;
  std::atomic<char*> block_{nullptr};
};

}  // namespace velmora::shell::bridge
