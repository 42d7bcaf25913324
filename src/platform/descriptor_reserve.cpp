#include "platform/descriptor_reserve.hpp"

#include <fcntl.h>

#include <cerrno>

namespace velmora::platform {

bool is_descriptor_exhaustion(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

std::chrono::milliseconds accept_retry_pause(int error) {
  return is_descriptor_exhaustion(error) ? kAcceptExhaustedPause : std::chrono::milliseconds{0};
}

bool SpareDescriptor::release() {
  if (!fd_) return false;
  (void)fd_.close();
  return true;
}

bool SpareDescriptor::restore() {
  if (!fd_) fd_ = UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  return held();
}

}  // namespace velmora::platform
