#pragma once
// The cancellation handle of a build: a subscription to the stop signal of
// the conversation's running agent turn. It counts as cancelled once the
// turn raised its stop, or once the turn has ended and dropped its own
// reference (this handle is then the signal's last holder).
#include <memory>

#include "harness/operation_tracker.hpp"

namespace velmora::vuzer {

class TurnSubscription {
 public:
  explicit TurnSubscription(std::shared_ptr<const harness::LocalOperationTracker> signal) : signal_(std::move(signal)) {}

  bool cancelled() const { return signal_->stopped() || signal_.use_count() <= 1; }
  // Readable once the stop is raised; -1 when the signal has none.
  int wake_fd() const { return signal_->wake_fd(); }

 private:
  std::shared_ptr<const harness::LocalOperationTracker> signal_;
};

inline constexpr std::string_view kCancelledText = "建模已取消";

}  // namespace velmora::vuzer
