#pragma once
// The memory every call in flight may take at once: the bodies being read
// or waiting for their command, and the JSON arguments parsed from them.
// Each call takes its share before the memory is spent (a body's announced
// length before a byte of it is read; a parse's allowance before it runs)
// and gives it back when answered; a call whose share does not fit gets 503,
// so many large calls at once make the bridge refuse, never grow.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace velmora::shell::bridge {

class BodyBudget : public std::enable_shared_from_this<BodyBudget> {
 public:
  // Shares may outlive the bridge (a host may keep a call's answer sink).
  static std::shared_ptr<BodyBudget> create(std::uint64_t capacity);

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
    Share(std::shared_ptr<BodyBudget> budget, std::uint64_t bytes) : budget_(std::move(budget)), bytes_(bytes) {}
    std::shared_ptr<BodyBudget> budget_;
    std::uint64_t bytes_ = 0;
  };

  // All of `bytes`, or nothing when they do not fit.
  std::optional<Share> take(std::uint64_t bytes);
  // As much of `bytes` as is free.
  Share take_up_to(std::uint64_t bytes);
  std::uint64_t in_use() const;

 private:
  explicit BodyBudget(std::uint64_t capacity) : capacity_(capacity) {}
  void give_back(std::uint64_t bytes);

  mutable std::mutex mutex_;
  const std::uint64_t capacity_;
  std::uint64_t used_ = 0;
};

}  // namespace velmora::shell::bridge
