/*
 * Pairs an atomic flag with an eventfd that nothing here drains.
 */
#include "platform/stop_signal.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace velmora::platform {

StopSignal::StopSignal() : wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void StopSignal::raise() {
  // Set before the write, so a woken waiter finds stopped() true.
  if (stopped_.exchange(true)) return;
  if (wake_fd_) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto wrote = ::write(wake_fd_.get(), &one, sizeof one);
  }
}

}  // namespace velmora::platform
