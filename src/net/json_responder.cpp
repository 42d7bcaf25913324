#include "net/json_responder.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "core/text.hpp"

namespace velmora::net {
namespace {

// Reads and discards the request's lines up to the blank one; any end,
// failure, silence or line that is not UTF-8 stops the reading early.
void skip_request(int fd, std::chrono::milliseconds wait) {
  std::string line;
  char c = 0;
  while (true) {
    pollfd watched{fd, POLLIN, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(wait.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    const ssize_t n = ::recv(fd, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    line += c;
    if (c != '\n') continue;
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
  skip_request(client, options.read_wait);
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
