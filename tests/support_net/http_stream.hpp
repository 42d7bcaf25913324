#pragma once
// Internal to the test servers: one accepted connection, plain or TLS, and
// reading one HTTP request head (and its Content-Length body) from it.
#include <openssl/ssl.h>

#include <optional>
#include <string>
#include <string_view>

#include "support_net/loopback_http_server.hpp"

namespace velmora::test::detail {

class HttpStream {
 public:
  // Takes `fd`; with `tls` it completes a TLS handshake first (ok() false on failure).
  HttpStream(int fd, SSL_CTX* tls);
  ~HttpStream();
  HttpStream(const HttpStream&) = delete;
  HttpStream& operator=(const HttpStream&) = delete;

  bool ok() const { return ok_; }
  int fd() const { return fd_; }
  // 0 when the peer closed or the read failed.
  std::size_t read(char* buffer, std::size_t size);
  bool write(std::string_view bytes);
  // Reset instead of an orderly close.
  void reset();
  // Ends our sending side and reads until the peer closes: closing with its
  // bytes unread would reset the connection and could destroy our answer
  // before the peer read it.
  void finish_after_peer();

 private:
  int fd_;
  SSL* ssl_ = nullptr;
  bool ok_ = true;
};

// Reads up to the end of the head, then the body its Content-Length
// announces. Bytes already read past them stay in `buffer`.
std::optional<RecordedRequest> read_request(HttpStream& stream, std::string& buffer);

std::string reason_phrase(int status);

}  // namespace velmora::test::detail
