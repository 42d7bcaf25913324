#pragma once
// The few Unix-domain socket and file-descriptor operations the shell needs,
// with errors as text.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.hpp"

namespace velmora::shell {

// Owns one file descriptor; closes it when destroyed.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset();

 private:
  int fd_ = -1;
};

// "<what>: <strerror(errno)>".
std::string errno_text(std::string_view what);

// A listening stream socket at `path`, readable and writable by the owner only.
// Whatever is at `path` already (a stale socket) is replaced.
core::Result<UniqueFd> listen_unix(const std::filesystem::path& path);
core::Result<UniqueFd> connect_unix(const std::filesystem::path& path);

// The user id of the process at the other end of a connected socket.
core::Result<unsigned> peer_uid(int fd);

// Sets how long one read on `fd` may wait.
core::Result<void> set_receive_timeout(int fd, std::chrono::milliseconds timeout);

core::Result<void> write_all(int fd, std::string_view bytes);
// Reads until the peer closes its side. Fails when more than `cap` bytes come.
core::Result<std::string> read_to_end(int fd, std::size_t cap);

}  // namespace velmora::shell
