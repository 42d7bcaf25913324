#pragma once
// The browser-extension bridge's reading of one HTTP/1.1 request, kept apart
// from sockets so that it can be fed any bytes: a header block of at most
// 512 KiB ending in an empty line, then exactly Content-Length body bytes
// (at most 512 KiB; bytes after them are ignored). Then the checks every
// request must pass before its body is looked at: the loopback Host of the
// bound port, an extension Origin, and the extension id header.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::sources {

inline constexpr std::size_t kBridgeMaxHeaderBytes = 524'288;
inline constexpr std::size_t kBridgeMaxBodyBytes = 524'288;
inline constexpr std::string_view kExtensionOriginPrefix = "chrome-extension://";
inline constexpr std::string_view kExtensionIdHeader = "x-velmora-extension-id";

struct BridgeRequest {
  std::string method;  // first word of the request line, empty when missing
  std::string path;    // second word, unchanged (no query split, no decoding)
  // Names trimmed and ASCII-lower-cased, values trimmed; a later line wins.
  std::map<std::string, std::string> headers;
  std::string body;

  const std::string* header(std::string_view name) const;
};

// An answer that ends the request: a status and the {"error": code} code.
struct BridgeRefusal {
  std::uint16_t status = 400;
  std::string code;
};

class BridgeRequestReader {
 public:
  enum class State { need_more, complete, refused };

  // Appends bytes as they arrive.
  State feed(std::string_view bytes);
  // The peer ended its stream (or shut it down) before the request was whole.
  State end_of_stream();

  State state() const { return state_; }
  // True once the head is whole (the body may still be coming).
  bool has_head() const { return head_bytes_.has_value(); }
  const BridgeRequest& request() const { return request_; }
  const BridgeRefusal& refusal() const { return refusal_; }

 private:
  State refuse(std::uint16_t status, std::string code);
  State parse_head();
  State take_body();

  std::string buffer_;
  std::size_t searched_ = 0;  // where the search for the blank line resumes
  std::optional<std::size_t> head_bytes_;
  std::size_t body_bytes_ = 0;
  BridgeRequest request_;
  BridgeRefusal refusal_;
  State state_ = State::need_more;
};

// Content-Length as an unsigned 64-bit decimal with an optional leading "+";
// the number reader's text when it is not one.
std::optional<std::uint64_t> parse_content_length(std::string_view text, std::string* error);

// Exactly 32 bytes, each one of "a" to "p".
bool is_valid_extension_id(std::string_view text);

// The checks before any body is read, in order: Host "127.0.0.1:<port>"
// (403 loopback_host_required), Origin "chrome-extension://<valid id>"
// (403 extension_origin_required), and, except for OPTIONS, the extension id
// header equal to that id (403 extension_id_mismatch). The extension id when
// all pass.
struct CheckedOrigin {
  std::string extension_id;
  std::string origin;  // the Origin header as received (trimmed)
};
std::optional<CheckedOrigin> check_bridge_request(const BridgeRequest& request, std::uint16_t port,
                                                  BridgeRefusal* refusal);

// POST with a Content-Type that begins with "application/json" (any case).
bool is_json_post(const BridgeRequest& request);

}  // namespace velmora::sources
