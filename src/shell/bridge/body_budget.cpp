#include "shell/bridge/body_budget.hpp"

#include <algorithm>
#include <utility>

namespace velmora::shell::bridge {

std::shared_ptr<BodyBudget> BodyBudget::create(std::uint64_t capacity) {
  return std::shared_ptr<BodyBudget>(new BodyBudget(capacity));
}

BodyBudget::Share::Share(Share&& other) noexcept
    : budget_(std::move(other.budget_)), bytes_(std::exchange(other.bytes_, 0)) {}

BodyBudget::Share& BodyBudget::Share::operator=(Share&& other) noexcept {
  if (this != &other) {
    shrink_to(0);
    budget_ = std::move(other.budget_);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

void BodyBudget::Share::shrink_to(std::uint64_t bytes) {
  if (!budget_ || bytes >= bytes_) return;
  budget_->give_back(bytes_ - bytes);
  bytes_ = bytes;
}

std::optional<BodyBudget::Share> BodyBudget::take(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  if (bytes > capacity_ - used_) return std::nullopt;
  used_ += bytes;
  return Share(shared_from_this(), bytes);
}

BodyBudget::Share BodyBudget::take_up_to(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  bytes = std::min(bytes, capacity_ - used_);
  used_ += bytes;
  return Share(shared_from_this(), bytes);
}

std::uint64_t BodyBudget::in_use() const {
  std::lock_guard lock(mutex_);
  return used_;
}

void BodyBudget::give_back(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  used_ -= std::min(bytes, used_);
}

}  // namespace velmora::shell::bridge
