#pragma once
// Small blocking socket helpers for the loopback test servers and for tests
// that speak raw bytes to a server. Every address here is 127.0.0.1.
#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::test {

// An owned socket, closed when dropped.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(other.release()) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release();
  void close();

 private:
  int fd_ = -1;
};

// 127.0.0.1:port, for connect().
sockaddr_in loopback_address(std::uint16_t port);

// A TCP listener on 127.0.0.1; port 0 lets the system choose.
Socket listen_loopback(std::uint16_t port = 0);
std::uint16_t local_port(int fd);
// A connection to 127.0.0.1:port, or an empty socket when refused.
Socket connect_loopback(std::uint16_t port);
// A loopback port with nothing listening on it (bound once, then released).
std::uint16_t closed_loopback_port();

bool send_all(int fd, std::string_view bytes);

// Everything a server sends on a fresh connection after `request`, until it
// closes or `timeout` passes. `half_close` shuts our sending side after the
// request, as a client that has nothing more to say.
std::string exchange(std::uint16_t port, std::string_view request,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10), bool half_close = false);

// The bytes of a raw HTTP response split into its parts.
struct RawResponse {
  int status = 0;
  std::string status_line;
  std::string head;  // every header line, CR LF separated, without the status line
  std::string body;
  std::optional<std::string> header(std::string_view name) const;
};
std::optional<RawResponse> parse_raw_response(std::string_view bytes);

// `request` on the open connection `fd` (kept open by the server unless it
// says otherwise), and the one answer it reads back, whole by its
// Content-Length; nothing when the connection closes or `timeout` passes
// before the answer is whole.
std::optional<RawResponse> exchange_on(int fd, std::string_view request,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace velmora::test
