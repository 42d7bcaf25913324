#include "net/json_responder.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "core/text.hpp"

namespace velmora::net {
namespace {

// A request larger than this is not read further; the answer goes out.
constexpr std::size_t kMaxRequestBytes = 64 * 1024;

// Reads and discards the request's lines up to the blank one; any end,
// failure, silence of `wait`, line that is not UTF-8, the service's
// `deadline` or kMaxRequestBytes stops the reading early, so a client that
// trickles bytes cannot hold the thread.
void skip_request(int fd, std::chrono::milliseconds wait, std::chrono::steady_clock::time_point deadline) {
  std::string line;
  std::size_t read = 0;
  char buffer[8192];
  while (read < kMaxRequestBytes) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds(0)) return;
    pollfd watched{fd, POLLIN, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(std::min(wait, left).count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    // Peek, then take only up to the end of the current line, so bytes after
    // the blank line stay unread.
    const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, kMaxRequestBytes - read), MSG_PEEK);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    const std::string_view seen(buffer, static_cast<std::size_t>(n));
    const auto end = seen.find('\n');
    const std::size_t take = end == std::string_view::npos ? seen.size() : end + 1;
    if (::recv(fd, buffer, take, 0) != static_cast<ssize_t>(take)) return;
    read += take;
    line.append(buffer, take);
    if (end == std::string_view::npos) continue;
    if (line == "\n" || line == "\r\n" || !core::is_valid_utf8(std::string_view(line))) return;
    line.clear();
  }
}

void write_fully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd watched{fd, POLLOUT, 0};
      if (::poll(&watched, 1, 1000) <= 0) return;
      continue;
    }
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void serve_json_once(int listener, std::string body, JsonResponderOptions options) {
  const auto deadline = std::chrono::steady_clock::now() + options.deadline;
  int client = -1;
  while (true) {
    client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client >= 0) break;
    if (errno == EINTR) continue;
    if ((errno != EAGAIN && errno != EWOULDBLOCK) || std::chrono::steady_clock::now() >= deadline) {
      ::close(listener);
      return;
    }
    std::this_thread::sleep_for(options.accept_poll);
  }
  skip_request(client, options.read_wait, deadline);
  write_fully(client, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n");
  write_fully(client, body);
  ::close(client);
  ::close(listener);
}

std::thread start_json_responder(int listener, std::string body, JsonResponderOptions options) {
  return std::thread([listener, body = std::move(body), options]() mutable {
    serve_json_once(listener, std::move(body), options);
  });
}

}  // namespace velmora::net
