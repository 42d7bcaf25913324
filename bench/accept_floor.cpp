/*
 * Runs a minimal HTTP responder on a loopback port picked by the kernel. Every thread blocks in
 * accept4 on the one shared listener and handles a connection from first read to close before
 * taking the next. Destruction shuts the listener down, waits for the threads and closes it last.
 */
#include "accept_floor.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velmora::bench {
namespace {

// As long as the program's answer to `path_kind` on "/".
constexpr std::string_view kAnswer =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nCache-Control: no-store\r\n"
    "X-Content-Type-Options: nosniff\r\nContent-Security-Policy: frame-ancestors 'none'\r\n"
    "X-Frame-Options: DENY\r\nConnection: close\r\nContent-Length: 11\r\n\r\n\"directory\"";

// Whether `in` holds a whole request: its head and a body of Content-Length bytes.
bool whole_request(const std::string& in) {
  const std::size_t end = in.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  const std::size_t at = in.find("Content-Length: ");
  // A missing header yields npos, which is never below `end`, so the length is 0. With the blank
  // line at offset 80 and a length of 5, the request is whole at 80 + 4 + 5 = 89 bytes.
  const std::size_t length = at < end ? std::stoull(in.substr(at + 16, 20)) : 0;
  return in.size() >= end + 4 + length;
}

void serve_one(int fd) {
  std::string in;
  char chunk[16384];
  while (!whole_request(in)) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    // The peer closed or failed before its request was whole, so it gets no answer.
    if (got <= 0) return;
    in.append(chunk, static_cast<std::size_t>(got));
  }
  (void)!::write(fd, kAnswer.data(), kAnswer.size());
}

}  // namespace

struct AcceptFloor::Running {
  int listener = -1;
  std::uint16_t port = 0;
  std::vector<std::thread> threads;

  explicit Running(int count) {
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // getsockname replaces the port 0 asked for with the real one. The destructor does not run
    // when a constructor throws, so the listener is closed here.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, SOMAXCONN) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ::close(listener);
      throw std::runtime_error("the accept floor cannot listen");
    }
    port = ntohs(address.sin_port);
    for (int i = 0; i < count; ++i) threads.emplace_back([this] { serve(); });
  }

  ~Running() {
    // Wakes every thread in accept() with an error.
    ::shutdown(listener, SHUT_RDWR);
    // Joining before the close keeps a thread from accepting on a descriptor number that has been
    // reused.
    for (auto& thread : threads) thread.join();
    ::close(listener);
  }

  void serve() const {
    while (true) {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        // A signal or a client that gave up costs one attempt; any other error, the shutdown's
        // included, ends the thread.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      // The request was read whole: the close leaves nothing unread to
      // reset the answer.
      serve_one(fd);
      ::close(fd);
    }
  }
};

AcceptFloor::AcceptFloor(int threads) : running_(std::make_unique<Running>(threads)) {}
// Defined here because unique_ptr needs the complete Running to delete it.
AcceptFloor::~AcceptFloor() = default;
std::uint16_t AcceptFloor::port() const { return running_->port; }

}  // namespace velmora::bench
