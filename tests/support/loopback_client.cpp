#include "support/loopback_client.hpp"

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "core/text.hpp"

namespace velmora::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

constexpr int kReadPatienceSeconds = 20;

// `receive_buffer`: the bytes the socket may hold unread (0: the system's
// default); set before connecting, so the window offered to the peer is small.
tcp::socket connect_loopback(asio::io_context& io, std::uint16_t port, int receive_buffer = 0) {
  tcp::socket socket(io);
  // An option can be set only on an open socket, so this case opens it by hand; otherwise
  // connect() opens it.
  if (receive_buffer > 0) {
    socket.open(tcp::v4());
    socket.set_option(asio::socket_base::receive_buffer_size(receive_buffer));
  }
  socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  const timeval patience{.tv_sec = kReadPatienceSeconds, .tv_usec = 0};
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  return socket;
}

}  // namespace

// Returns the first match when a header is repeated. A missing header and an empty one both give
// an empty string.
std::string HttpReply::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (core::equals_ignore_ascii_case(key, name)) return value;
  }
  return {};
}

// Pipelines the requests: all are written in one go before the first answer is read, and the
// replies are matched to them by order. An answer cut short or a connection closed early throws,
// so a returned list has one reply per request.
std::vector<HttpReply> send_requests(std::uint16_t port, const std::vector<HttpRequest>& requests) {
  std::string raw;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const HttpRequest& request = requests[i];
    raw += request.method + " " + request.target + " HTTP/1.1\r\n";
    bool has_host = false;
    for (const auto& [name, value] : request.headers) {
      has_host = has_host || core::equals_ignore_ascii_case(name, "Host");
      raw += name + ": " + value + "\r\n";
    }
    if (!has_host) raw += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    // A POST without a body still states a length of 0, while a GET without one sends no
    // Content-Length.
    if (!request.body.empty() || request.method == "POST") raw += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
    // Only the last request asks to close; on an earlier one it would let the server drop those
    // behind it.
    if (i + 1 == requests.size()) raw += "Connection: close\r\n";
    raw += "\r\n" + request.body;
  }

  asio::io_context io;
  tcp::socket socket = connect_loopback(io, port);
  asio::write(socket, asio::buffer(raw));
  // Shared by all the reads, because one read may already take in the start of the next reply; a
  // buffer per reply would lose those bytes.
  beast::flat_buffer buffer;
  std::vector<HttpReply> replies;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    // A parser handles a single message, so each reply needs a new one.
    http::response_parser<http::string_body> parser;
    // Allows bodies up to 1 GiB, since Beast's own default limit would refuse large replies.
    parser.body_limit(std::uint64_t{1} << 30);
    http::read(socket, buffer, parser);
    const auto& response = parser.get();
    HttpReply& reply = replies.emplace_back();
    reply.status = response.result_int();
    reply.body = response.body();
    for (const auto& field : response) reply.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  return replies;
}

HttpReply send_request(std::uint16_t port, const HttpRequest& request) { return send_requests(port, {request}).front(); }

// The socket refers to `io`, so `io` is declared first and destroyed last.
struct RawConnection::Impl {
  asio::io_context io;
  tcp::socket socket{io};
};

RawConnection::RawConnection(std::uint16_t port, int receive_buffer) : impl_(std::make_unique<Impl>()) {
  impl_->socket = connect_loopback(impl_->io, port, receive_buffer);
}

RawConnection::~RawConnection() {
  beast::error_code ignored;
  impl_->socket.close(ignored);
}

void RawConnection::send(std::string_view bytes) { asio::write(impl_->socket, asio::buffer(bytes.data(), bytes.size())); }

std::string RawConnection::read_until_closed() {
  std::string out;
  char chunk[4096];
  for (;;) {
    beast::error_code error;
    const std::size_t got = impl_->socket.read_some(asio::buffer(chunk), error);
    out.append(chunk, got);
    // A reset counts as an end like a normal close, so a test gets the bytes that came before a
    // dropped connection. Other errors throw, and what was read is lost.
    if (error == asio::error::eof || error == asio::error::connection_reset) return out;
    if (error) throw beast::system_error(error);
  }
}

struct PageSocket::Impl {
  asio::io_context io;
  beast::websocket::stream<tcp::socket> socket{io};
  beast::flat_buffer buffer;
};

PageSocket::PageSocket(std::uint16_t port, std::string_view window_label, const HeaderList& headers)
    : impl_(std::make_unique<Impl>()) {
  impl_->socket.next_layer() = connect_loopback(impl_->io, port);
  // Must be set before handshake(), which builds the upgrade request. set() replaces a field of
  // the same name, so of two equal names in `headers` the last one wins.
  impl_->socket.set_option(beast::websocket::stream_base::decorator([headers](beast::websocket::request_type& upgrade) {
    for (const auto& [name, value] : headers) upgrade.set(name, value);
  }));
  // The label enters the query unescaped, so it must already be fit for a URL.
  impl_->socket.handshake("127.0.0.1:" + std::to_string(port),
                          "/__velmora/events?window=" + std::string(window_label));
}

PageSocket::~PageSocket() {
  beast::error_code ignored;
  // Closes the TCP socket directly, without a WebSocket close frame, so the server sees the
  // connection just end.
  impl_->socket.next_layer().close(ignored);
}

core::Json PageSocket::read_json() {
  // read() appends to the buffer, so without this the previous message would stand before the new
  // one and the parse would fail.
  impl_->buffer.clear();
  impl_->socket.read(impl_->buffer);
  return core::Json::parse(beast::buffers_to_string(impl_->buffer.data()));
}

void PageSocket::send_text(std::string_view text) {
  impl_->socket.text(true);
  impl_->socket.write(asio::buffer(text.data(), text.size()));
}

}  // namespace velmora::test
