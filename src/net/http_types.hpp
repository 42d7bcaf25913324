#pragma once
// Requests, responses and failures of the HTTP clients (http_client.hpp).
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace velmora::net {

struct HttpHeader {
  std::string name;
  std::string value;
};
using HttpHeaders = std::vector<HttpHeader>;

// The first header named `name` (ASCII case ignored), or null.
const std::string* find_header(const HttpHeaders& headers, std::string_view name);

// Receives a response body piece by piece; a failure stops the transfer and
// becomes the request's error text as it is.
using BodySink = std::function<core::Result<void>(std::string_view chunk)>;

// Looks at the final response's status and headers before any of its body is
// taken; a failure stops the transfer and becomes the request's error text.
using HeadCheck = std::function<core::Result<void>(long status, const HttpHeaders& headers)>;

// The decoded size of an answer's body that a request accepts unless it names
// its own bound (HttpRequest::max_body_bytes). Bodies are counted after
// content decoding, so a small compressed answer cannot grow past it.
inline constexpr std::uint64_t kDefaultMaxBodyBytes = std::uint64_t{64} * 1024 * 1024;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::string body;
  // When set, the final response's body goes here instead of HttpResponse::body.
  BodySink body_sink;
  HeadCheck on_head;
  // A longer decoded body (of the final response, or of a redirect hop)
  // fails the request in the body stage and stops reading there; without a
  // value, kDefaultMaxBodyBytes.
  std::optional<std::uint64_t> max_body_bytes;
};

struct HttpResponse {
  long status = 0;
  HttpHeaders headers;  // of the final response, in the order received
  std::string body;     // empty when a body sink took it
  std::string url;      // the address that answered, after redirects
  const std::string* header(std::string_view name) const { return find_header(headers, name); }
};

// Where a request failed. The order is the order of the user-facing
// categories (network_error.hpp); every failure has exactly one stage.
enum class NetworkStage { timeout, connect, build_request, send_request, body, decode, other };

// Which part of establishing the connection failed, for the connect stage.
enum class ConnectStep { none, dns, tcp, tls, proxy };

struct HttpError {
  NetworkStage stage = NetworkStage::other;
  ConnectStep connect_step = ConnectStep::none;
  int curl_code = 0;  // the transfer library's code, 0 for our own failures
  int os_errno = 0;   // the system error behind it, 0 when there is none
  // The client's error text. It never names the request's address, its
  // credentials or its content.
  std::string message;
  // The underlying causes, nearest first, for classify_network_error.
  std::vector<std::string> causes;
  // True when the head check or the body sink refused; message is then its text.
  bool sink_failed = false;
  // The final response's status and headers when its head had arrived before
  // the failure (a body cut short or timed out); 0 when no head arrived.
  long response_status = 0;
  HttpHeaders response_headers;
};

using HttpResult = std::expected<HttpResponse, HttpError>;

}  // namespace velmora::net
