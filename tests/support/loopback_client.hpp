#pragma once
// A plain client for the bridge on 127.0.0.1: whole HTTP requests written as
// the test wants them (any Host, Origin or cookie), and a page's WebSocket.
// Reads give up after a while, so a silent server fails a test, never hangs it.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json.hpp"

namespace velmora::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpReply {
  unsigned status = 0;
  std::string body;
  HeaderList headers;
  // The first value of `name` (any case), or "" when absent.
  std::string header(std::string_view name) const;
};

struct HttpRequest {
  std::string method = "GET";
  std::string target = "/";
  HeaderList headers;  // "Host: 127.0.0.1:PORT" is added unless given here
  std::string body;    // sent with its Content-Length when not empty
};

// One request on a fresh connection; throws when no complete answer comes.
HttpReply send_request(std::uint16_t port, const HttpRequest& request);
// Several requests written at once on one connection (the last one asks to
// close it), then their answers read in turn.
std::vector<HttpReply> send_requests(std::uint16_t port, const std::vector<HttpRequest>& requests);

// A bare connection the test writes to as it likes (half a request head, for
// one), and whose answer it reads until the bridge closes it.
class RawConnection {
 public:
  // `receive_buffer`: at most this many bytes wait unread (0: the system's default).
  explicit RawConnection(std::uint16_t port, int receive_buffer = 0);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  void send(std::string_view bytes);
  // Everything the bridge sends until it closes; throws when it stays silent
  // and open past the read patience.
  std::string read_until_closed();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class PageSocket {
 public:
  // Opens /__velmora/events?window=... with `headers` (Cookie, Origin) added
  // to the upgrade request; throws when the bridge refuses.
  PageSocket(std::uint16_t port, std::string_view window_label, const HeaderList& headers);
  ~PageSocket();
  PageSocket(const PageSocket&) = delete;
  PageSocket& operator=(const PageSocket&) = delete;

  core::Json read_json();
  void send_text(std::string_view text);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::test
