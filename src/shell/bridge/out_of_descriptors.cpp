#include "shell/bridge/out_of_descriptors.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace velmora::shell::bridge {
namespace {

// How long the head may take to arrive; the io thread waits this at most.
constexpr int kHeadWaitMs = 30;
constexpr std::size_t kDrainBytes = 64 * 1024;

// Reads and drops what has arrived (up to kDrainBytes), waiting at most
// `wait_ms` for the first bytes.
void drain(int fd, int wait_ms) {
  pollfd entry{fd, POLLIN, 0};
  if (::poll(&entry, 1, wait_ms) <= 0) return;
  char buffer[4096];
  for (std::size_t read = 0; read < kDrainBytes;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    read += static_cast<std::size_t>(n);
  }
}

}  // namespace

void answer_out_of_descriptors(int fd) {
  drain(fd, kHeadWaitMs);
  const std::string text = kOutOfDescriptorsText;
  const std::string answer =
      "HTTP/1.1 503 Service Unavailable\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n"
      "Content-Length: " + std::to_string(text.size()) + "\r\n"
      "Retry-After: 1\r\n"
      "Cache-Control: no-store\r\n"
      "Content-Security-Policy: frame-ancestors 'none'\r\n"
      "X-Frame-Options: DENY\r\n"
      "Connection: close\r\n\r\n" + text;
  // A fresh socket's send buffer takes a few hundred bytes at once.
  (void)::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(fd, SHUT_WR);
  drain(fd, 0);
}

}  // namespace velmora::shell::bridge
