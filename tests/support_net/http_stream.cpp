#include "support_net/http_stream.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/sigpipe_guard.hpp"

namespace velmora::test::detail {

HttpStream::HttpStream(int fd, SSL_CTX* tls) : fd_(fd) {
  if (tls == nullptr) return;
  ssl_ = SSL_new(tls);
  SSL_set_fd(ssl_, fd_);
  // OpenSSL writes with write(2): a client that gave up must not end the test process.
  const platform::SigpipeBlocked quiet;
  ok_ = SSL_accept(ssl_) == 1;
}

HttpStream::~HttpStream() {
  if (ssl_) {
    const platform::SigpipeBlocked quiet;
    if (ok_) SSL_shutdown(ssl_);
    SSL_free(ssl_);
  }
  ::close(fd_);
}

std::size_t HttpStream::read(char* buffer, std::size_t size) {
  if (ssl_) {
    const int n = SSL_read(ssl_, buffer, static_cast<int>(size));
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
  while (true) {
    const ssize_t n = ::recv(fd_, buffer, size, 0);
    if (n < 0 && errno == EINTR) continue;
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
}

bool HttpStream::write(std::string_view bytes) {
  while (!bytes.empty()) {
    if (ssl_) {
      const platform::SigpipeBlocked quiet;
      const int n = SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void HttpStream::finish_after_peer() {
  ::shutdown(fd_, SHUT_WR);
  char chunk[4096];
  while (read(chunk, sizeof chunk) > 0) {
  }
}

void HttpStream::reset() {
  const linger hard{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  if (ssl_) {
    SSL_free(ssl_);
    ssl_ = nullptr;
  }
}

std::optional<RecordedRequest> read_request(HttpStream& stream, std::string& buffer) {
  char chunk[8192];
  std::size_t head_end;
  while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
    const std::size_t n = stream.read(chunk, sizeof chunk);
    if (n == 0) return std::nullopt;
    buffer.append(chunk, n);
    // A TLS handshake sent to a plain server: no HTTP request will follow.
    if (buffer.front() == '\x16') return std::nullopt;
  }
  RecordedRequest request;
  const std::string head = buffer.substr(0, head_end);
  buffer.erase(0, head_end + 4);
  std::size_t line_end = head.find("\r\n");
  const std::string line = head.substr(0, line_end);
  const auto first_space = line.find(' ');
  const auto second_space = line.find(' ', first_space + 1);
  if (first_space == std::string::npos || second_space == std::string::npos) return std::nullopt;
  request.method = line.substr(0, first_space);
  request.target = line.substr(first_space + 1, second_space - first_space - 1);
  std::string path = request.target;
  if (const auto scheme = path.find("://"); scheme != std::string::npos) {
    const auto slash = path.find('/', scheme + 3);
    path = slash == std::string::npos ? "/" : path.substr(slash);
  }
  const auto question = path.find('?');
  request.path = path.substr(0, question);
  request.query = question == std::string::npos ? "" : path.substr(question + 1);
  while (line_end != std::string::npos && line_end < head.size()) {
    const std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string header_line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
    const auto colon = header_line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = header_line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    request.headers.emplace_back(header_line.substr(0, colon), value);
  }
  std::size_t length = 0;
  if (const auto* content_length = request.header("content-length")) length = std::strtoull(content_length->c_str(), nullptr, 10);
  while (buffer.size() < length) {
    const std::size_t n = stream.read(chunk, sizeof chunk);
    if (n == 0) break;
    buffer.append(chunk, n);
  }
  request.body = buffer.substr(0, length);
  buffer.erase(0, std::min(length, buffer.size()));
  return request;
}

std::string reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

}  // namespace velmora::test::detail
