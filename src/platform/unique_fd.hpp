#pragma once
// The one owner of a raw file descriptor, for code that works with the
// system's calls directly (no-follow opens, fstat on the open file, renameat2).
#include "core/result.hpp"

namespace velmora::platform {

// An owned file descriptor, closed when dropped.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release();
  // Closes now; the system's error text when close reports one.
  core::Result<void> close();

 private:
  int fd_ = -1;
};

}  // namespace velmora::platform
