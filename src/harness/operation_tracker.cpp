/*
 * Backs a request's stop flag with an eventfd that waits can poll.
 */
#include "harness/operation_tracker.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace velmora::harness {

LocalOperationTracker::LocalOperationTracker() : wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

LocalOperationTracker::~LocalOperationTracker() {
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void LocalOperationTracker::raise_stop() {
  // Only the first caller gets past the exchange, so repeated stops write nothing more.
  if (stopped_.exchange(true)) return;
  if (wake_fd_ >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto wrote = ::write(wake_fd_, &one, sizeof one);
  }
}

}  // namespace velmora::harness
