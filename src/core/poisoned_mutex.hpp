#pragma once
// Locks that remember a failure. When code holding the lock leaves by an
// exception, or says so with poison(), the guarded state may be half-changed;
// every later lock() then fails instead of handing out that state.
//
// A guard must be released on the thread that took it, and locking again on
// the same thread while holding a guard deadlocks (as with std::mutex).
#include <atomic>
#include <concepts>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "core/result.hpp"

namespace velmora::core {

inline constexpr std::string_view poisoned_lock_text = "poisoned lock: another task failed inside";

class PoisonableMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept = default;
    Guard& operator=(Guard&& other) noexcept;
    ~Guard();

    // Marks the lock poisoned; it stays held until the guard goes away.
    void poison();

   private:
    friend class PoisonableMutex;
    Guard(std::unique_lock<std::mutex> lock, std::atomic<bool>& poisoned);
    void release();

    std::unique_lock<std::mutex> lock_;
    std::atomic<bool>* poisoned_;
    // Exceptions already in flight when the lock was taken do not count:
    // only one thrown while holding it means the holder failed.
    int exceptions_at_lock_;
  };

  // Waits for the lock; fails with poisoned_lock_text once poisoned.
  Result<Guard> lock();
  // Fails with poisoned_lock_text once poisoned; empty when someone else
  // holds the lock right now.
  Result<std::optional<Guard>> try_lock();
  bool is_poisoned() const;

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_ = false;
};

// A value reachable only through a guard of its poisonable lock. A moved-from
// guard holds nothing and must not be dereferenced.
template <class T>
class Poisonable {
 public:
  class Guard {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }
    void poison() { lock_.poison(); }

   private:
    friend class Poisonable;
    Guard(PoisonableMutex::Guard lock, T& value) : lock_(std::move(lock)), value_(&value) {}

    PoisonableMutex::Guard lock_;
    T* value_;
  };

  template <class... Args>
    requires std::constructible_from<T, Args...>
  explicit Poisonable(Args&&... args) : value_(std::forward<Args>(args)...) {}

  Result<Guard> lock() {
    auto lock = mutex_.lock();
    if (!lock) return fail(std::move(lock.error()));
    return Guard(std::move(*lock), value_);
  }

  Result<std::optional<Guard>> try_lock() {
    auto lock = mutex_.try_lock();
    if (!lock) return fail(std::move(lock.error()));
    if (!*lock) return std::optional<Guard>();
    return std::optional<Guard>(Guard(std::move(**lock), value_));
  }

  bool is_poisoned() const { return mutex_.is_poisoned(); }

 private:
  PoisonableMutex mutex_;
  T value_;
};

}  // namespace velmora::core
