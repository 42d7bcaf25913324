#include "platform/unique_fd.hpp"

#include <unistd.h>

#include <cerrno>

#include "platform/os_error.hpp"

namespace velmora::platform {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    (void)close();
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() { (void)close(); }

int UniqueFd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

core::Result<void> UniqueFd::close() {
  if (fd_ < 0) return {};
  const int fd = release();
  // After EINTR the descriptor is gone on Linux; retrying could close another one.
  if (::close(fd) != 0 && errno != EINTR) return core::fail(os_error_text(errno));
  return {};
}

}  // namespace velmora::platform
