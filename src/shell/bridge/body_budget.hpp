#pragma once
// The memory every call in flight may take at once: the bodies being read
// or waiting for their command, and the JSON arguments parsed from them.
// Each call takes its share before the memory is spent (a body's announced
// length before a byte of it is read; a parse's allowance before it runs)
// and gives it back when answered; a call whose share does not fit gets 503,
// so many large calls at once make the bridge refuse, never grow.
//
// Part of it (`small_reserve`) is for small calls alone (a body under
// kSmallCallBytes): large calls together take at most the rest, so the
// page's ordinary calls (a shortcut, a list, a save) are never refused for
// the memory that large drops or uploads hold, however many run.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace velmora::shell::bridge {

// A call whose body is smaller than this is a small one.
inline constexpr std::uint64_t kSmallCallBytes = std::uint64_t{1} << 20;

// Which part of the budget a share comes from.
enum class CallSize { small, large };
inline CallSize call_size(std::uint64_t body_bytes) {
  return body_bytes < kSmallCallBytes ? CallSize::small : CallSize::large;
}

class BodyBudget : public std::enable_shared_from_this<BodyBudget> {
 public:
  // Shares may outlive the bridge (a host may keep a call's answer sink).
  // `small_reserve` (at most `capacity`) is what large calls never take.
  static std::shared_ptr<BodyBudget> create(std::uint64_t capacity, std::uint64_t small_reserve = 0);

  // Memory counted against the budget until dropped (or shrunk).
  class Share {
   public:
    Share() = default;
    Share(Share&& other) noexcept;
    Share& operator=(Share&& other) noexcept;
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    ~Share() { shrink_to(0); }

    std::uint64_t bytes() const { return bytes_; }
    // Gives back what is above `bytes` (a share never grows).
    void shrink_to(std::uint64_t bytes);

   private:
    friend class BodyBudget;
    Share(std::shared_ptr<BodyBudget> budget, std::uint64_t bytes, CallSize size)
        : budget_(std::move(budget)), bytes_(bytes), size_(size) {}
    std::shared_ptr<BodyBudget> budget_;
    std::uint64_t bytes_ = 0;
    CallSize size_ = CallSize::small;
  };

  // All of `bytes`, or nothing when they do not fit the part of the budget
  // a call of `size` may use.
  std::optional<Share> take(std::uint64_t bytes, CallSize size);
  // As much of `bytes` as is free there.
  Share take_up_to(std::uint64_t bytes, CallSize size);
  std::uint64_t in_use() const;

 private:
  BodyBudget(std::uint64_t capacity, std::uint64_t small_reserve)
      : capacity_(capacity), large_capacity_(capacity - std::min(small_reserve, capacity)) {}
  // What a call of `size` may take now; under the lock.
  std::uint64_t free_for(CallSize size) const;
  void give_back(std::uint64_t bytes, CallSize size);

  mutable std::mutex mutex_;
  const std::uint64_t capacity_;
  const std::uint64_t large_capacity_;  // what all large calls together may hold
  std::uint64_t used_ = 0;              // by every call
  std::uint64_t used_by_large_ = 0;
};

}  // namespace velmora::shell::bridge
