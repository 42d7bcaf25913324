/*
 * Serves one fixed page over loopback from a background thread and counts the requests for it and
 * for "/loaded", the address that reports a finished load. The thread polls the listener and the
 * open connections, collects a request until its blank line, answers it and closes the connection.
 * The owner's thread meets it through the stop flag and the counters.
 */
#include "support/page_server.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <stdexcept>
#include <vector>

namespace velmora::bench {

PageServer::PageServer(std::string_view page) : page_(page) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is left at 0, so the kernel picks a free one, and getsockname then reads back which.
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 64) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (listener_ >= 0) ::close(listener_);
    throw std::runtime_error("the page server cannot listen on loopback");
  }
  port_ = ntohs(address.sin_port);
  // Started last, once the listener and port are set, since the thread uses the listener straight
  // away.
  thread_ = std::thread([this] { serve(); });
}

PageServer::~PageServer() {
  // The thread sees the flag after its current poll, which waits at most 50 ms. The listener is
  // closed after the join because the thread polls it until then.
  stop_ = true;
  thread_.join();
  ::close(listener_);
}

std::string PageServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

bool PageServer::wait_for_loaded(long count, std::chrono::milliseconds patience) const {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  // The count runs from the server's start, so a caller waiting for one more load passes the
  // earlier total plus one. It rises before the reply is written.
  while (loaded_.load() < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void PageServer::serve() {
  std::map<int, std::string> open;  // connection, what it sent so far
  while (!stop_) {
    std::vector<pollfd> watched{{listener_, POLLIN, 0}};
    // The listener stays at index 0 and connections follow from 1, which the loops below rely on.
    for (const auto& [fd, unused] : open) watched.push_back({fd, POLLIN, 0});
    if (::poll(watched.data(), watched.size(), 50) <= 0) continue;
    if (watched[0].revents & POLLIN) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      // The new connection is not in this round's watched list; its data is read after the next
      // poll.
      if (fd >= 0) open.emplace(fd, std::string());
    }
    for (std::size_t i = 1; i < watched.size(); ++i) {
      // Any event counts, hang-ups and errors included: the read then returns no data and the
      // connection is closed below.
      if (!watched[i].revents) continue;
      const int fd = watched[i].fd;
      char buffer[4096];
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      std::string& request = open[fd];
      if (got > 0) request.append(buffer, static_cast<std::size_t>(got));
      // A request can arrive in pieces, so the connection stays open until the blank line that
      // ends the head.
      if (got > 0 && request.find("\r\n\r\n") == std::string::npos) continue;
      if (got > 0) answer(fd, request);
      ::close(fd);
      open.erase(fd);
    }
  }
  for (const auto& [fd, unused] : open) ::close(fd);
}

void PageServer::answer(int fd, const std::string& request) {
  const std::string path = request.substr(0, request.find("\r\n"));
  std::string status = "200 OK", type = "text/html", body = page_;
  // The trailing space demands the exact path, whereas "/page" below is a prefix and also accepts
  // "/page?n=3".
  if (path.starts_with("GET /loaded ")) {
    type = "text/plain";
    body = "ok";
    ++loaded_;
  } else if (path.starts_with("GET /page")) {
    ++pages_;
  } else {
    status = "404 Not Found";
    type = "text/plain";
    body = "not here";
  }
  const std::string reply = "HTTP/1.1 " + status + "\r\nContent-Type: " + type +
                            "\r\nCache-Control: no-store\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\nConnection: close\r\n\r\n" + body;
  for (std::size_t sent = 0; sent < reply.size();) {
    const ssize_t wrote = ::write(fd, reply.data() + sent, reply.size() - sent);
    // A client that has gone away ends the sending; serve closes the connection either way.
    if (wrote <= 0) break;
    sent += static_cast<std::size_t>(wrote);
  }
}

}  // namespace velmora::bench
