/*
 * Keeps a cancel function that a handle runs at most once: on reset(), on destruction, or when
 * another handle is moved onto it. Moving from a handle leaves it with nothing to cancel.
 */
#pragma once
// A registration that ends when its handle goes away.
#include <functional>
#include <utility>

namespace velmora::shell {

class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      reset();
      cancel_ = std::exchange(other.cancel_, nullptr);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { reset(); }

  void reset() {
    if (cancel_) {
      // Emptied before the call, so a cancel that comes back into reset() finds nothing to run.
      auto cancel = std::exchange(cancel_, nullptr);
      cancel();
    }
  }

 private:
  std::function<void()> cancel_;
};

}  // namespace velmora::shell
