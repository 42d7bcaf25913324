#pragma once
// Raw clients of the phone server for the tests that play slow or hostile
// peers: connections from a chosen loopback address (all of 127.0.0.0/8
// reaches the loopback interface, so each address is a different peer to
// the server) and reading an answer within a bound.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support_net/socket_io.hpp"

namespace velmora::net::testing {

// A connection to 127.0.0.1:port from `source` (another 127.x.y.z address).
inline test::Socket connect_from(std::string_view source, std::uint16_t port) {
  test::Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return socket;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  if (::inet_pton(AF_INET, std::string(source).c_str(), &local.sin_addr) != 1 ||
      ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    return {};
  }
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(port);
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) return {};
  return socket;
}

// True when the server has sent something (or closed) within `wait`.
inline bool answered_within(int fd, std::chrono::milliseconds wait) {
  pollfd watched{fd, POLLIN, 0};
  return ::poll(&watched, 1, static_cast<int>(wait.count())) > 0;
}

// Everything the server sends until it closes, or until `timeout` passes.
inline std::string read_until_closed(int fd, std::chrono::milliseconds timeout) {
  std::string received;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buffer[8192];
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !answered_within(fd, left)) break;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  return received;
}

}  // namespace velmora::net::testing
