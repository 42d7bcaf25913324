/*
 * A guard owns the mutex and carries a pointer to the poison flag, which is set on release if an
 * exception is unwinding through the holder. Nothing here clears the flag, so a poisoned mutex
 * stays so.
 */
#include "core/poisoned_mutex.hpp"

#include <exception>
#include <string>

namespace velmora::core {

PoisonableMutex::Guard::Guard(std::unique_lock<std::mutex> lock, std::atomic<bool>& poisoned)
    : lock_(std::move(lock)), poisoned_(&poisoned), exceptions_at_lock_(std::uncaught_exceptions()) {}

PoisonableMutex::Guard& PoisonableMutex::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    // The old lock is released first, while poisoned_ and the exception count still belong to it.
    release();
    lock_ = std::move(other.lock_);
    poisoned_ = other.poisoned_;
    exceptions_at_lock_ = other.exceptions_at_lock_;
  }
  return *this;
}

PoisonableMutex::Guard::~Guard() { release(); }

void PoisonableMutex::Guard::poison() { poisoned_->store(true); }

void PoisonableMutex::Guard::release() {
  // True for a moved-from guard, which must neither unlock nor poison.
  if (!lock_.owns_lock()) return;
  // Set before unlocking, so the next holder already sees it.
  if (std::uncaught_exceptions() > exceptions_at_lock_) poisoned_->store(true);
  lock_.unlock();
}

Result<PoisonableMutex::Guard> PoisonableMutex::lock() {
  std::unique_lock lock(mutex_);
  // Read only after the mutex is held, since the previous holder may have poisoned it while this
  // thread waited. On failure the local lock unlocks on return.
  if (poisoned_.load()) return fail(std::string(poisoned_lock_text));
  return Guard(std::move(lock), poisoned_);
}

Result<std::optional<PoisonableMutex::Guard>> PoisonableMutex::try_lock() {
  if (poisoned_.load()) return fail(std::string(poisoned_lock_text));
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return std::optional<Guard>();
  // Poisoned between the first look and taking the lock.
  if (poisoned_.load()) return fail(std::string(poisoned_lock_text));
  return std::optional<Guard>(Guard(std::move(lock), poisoned_));
}

bool PoisonableMutex::is_poisoned() const { return poisoned_.load(); }

}  // namespace velmora::core
