#include "app/held_startup_errors.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <string>

namespace velmora::app {
namespace {

std::atomic<int> real_error_fd{STDERR_FILENO};

void write_all_to(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t wrote = ::write(fd, data, size);
    if (wrote <= 0) return;
    data += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
}

}  // namespace

int user_error_fd() { return real_error_fd.load(); }

HeldStartupErrors::HeldStartupErrors() {
  const int held = ::memfd_create("velmora-start-errors", MFD_CLOEXEC);
  if (held < 0) return;
  const int real = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (real < 0 || ::dup2(held, STDERR_FILENO) < 0) {
    if (real >= 0) ::close(real);
    ::close(held);
    return;
  }
  real_ = real;
  held_ = held;
  real_error_fd.store(real_);
}

HeldStartupErrors::~HeldStartupErrors() { release(); }

void HeldStartupErrors::release() {
  if (held_ < 0) return;
  // Back first: a line written from now on goes straight out, after what
  // was held (nothing lands in the memory file once it is read).
  ::dup2(real_, STDERR_FILENO);
  real_error_fd.store(STDERR_FILENO);
  char buffer[4096];
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(held_, buffer, sizeof buffer, at);
    if (got <= 0) break;
    write_all_to(STDERR_FILENO, buffer, static_cast<std::size_t>(got));
    at += got;
  }
  ::close(held_);
  ::close(real_);
  held_ = real_ = -1;
}

void HeldStartupErrors::fail(std::string_view line) {
  const int out = held_ >= 0 ? real_ : STDERR_FILENO;
  const std::string text = std::string(line) + "\n";
  write_all_to(out, text.data(), text.size());
  if (held_ < 0) return;
  // Standard error stays on the memory file, now never read.
  ::close(real_);
  real_error_fd.store(STDERR_FILENO);
  ::close(held_);
  held_ = real_ = -1;
}

}  // namespace velmora::app
