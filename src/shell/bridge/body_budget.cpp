/*
 * Keeps two running totals under one mutex, all bytes held and those held by large calls, and
 * hands out shares that subtract themselves again when shrunk, overwritten or destroyed. Each
 * share keeps the budget alive and remembers its call size, so that its bytes return to the same
 * totals they were added to.
 */
#include "shell/bridge/body_budget.hpp"

#include <algorithm>
#include <utility>

namespace velmora::shell::bridge {

std::shared_ptr<BodyBudget> BodyBudget::create(std::uint64_t capacity, std::uint64_t small_reserve) {
  return std::shared_ptr<BodyBudget>(new BodyBudget(capacity, small_reserve));
}

// The source is left with 0 bytes, so its destructor gives nothing back a second time.
BodyBudget::Share::Share(Share&& other) noexcept
    : budget_(std::move(other.budget_)), bytes_(std::exchange(other.bytes_, 0)), size_(other.size_) {}

BodyBudget::Share& BodyBudget::Share::operator=(Share&& other) noexcept {
  if (this != &other) {
    // What this share held goes back to its own budget before that pointer is replaced.
    shrink_to(0);
    budget_ = std::move(other.budget_);
    bytes_ = std::exchange(other.bytes_, 0);
    size_ = other.size_;
  }
  return *this;
}

void BodyBudget::Share::shrink_to(std::uint64_t bytes) {
  if (!budget_ || bytes >= bytes_) return;
  budget_->give_back(bytes_ - bytes, size_);
  bytes_ = bytes;
}

std::uint64_t BodyBudget::free_for(CallSize size) const {
  const std::uint64_t free = capacity_ - used_;
  if (size == CallSize::small) return free;
  // With capacity 512, reserve 64, large calls holding 400 and small ones 100, a large call may
  // take min(12, 448 - 400) = 12.
  return std::min(free, large_capacity_ - std::min(used_by_large_, large_capacity_));
}

std::optional<BodyBudget::Share> BodyBudget::take(std::uint64_t bytes, CallSize size) {
  std::lock_guard lock(mutex_);
  if (bytes > free_for(size)) return std::nullopt;
  used_ += bytes;
  if (size == CallSize::large) used_by_large_ += bytes;
  return Share(shared_from_this(), bytes, size);
}

// Never refuses: with nothing free the share simply holds 0 bytes, so callers must read bytes().
BodyBudget::Share BodyBudget::take_up_to(std::uint64_t bytes, CallSize size) {
  std::lock_guard lock(mutex_);
  bytes = std::min(bytes, free_for(size));
  used_ += bytes;
  if (size == CallSize::large) used_by_large_ += bytes;
  return Share(shared_from_this(), bytes, size);
}

std::uint64_t BodyBudget::in_use() const {
  std::lock_guard lock(mutex_);
  return used_;
}

void BodyBudget::give_back(std::uint64_t bytes, CallSize size) {
  std::lock_guard lock(mutex_);
  used_ -= std::min(bytes, used_);
  if (size == CallSize::large) used_by_large_ -= std::min(bytes, used_by_large_);
}

}  // namespace velmora::shell::bridge
