#pragma once
// The wire format of the phone upload server: reading one request from the
// bytes a phone sends, and writing the one response it gets. Pure functions
// over bytes, so the parser can be fuzzed on its own.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::net {

inline constexpr std::size_t kPhoneMaxHeadBytes = 1'048'576;
inline constexpr std::size_t kPhoneReadChunk = 8192;

struct PhoneRequest {
  std::string method;         // first word of the request line, case kept; "" when none
  std::string target = "/";   // second word; "/" when the line has fewer words
  std::map<std::string, std::string> headers;  // names ASCII lower-cased; a later line wins
  std::string body;
  // Content-Length or Transfer-Encoding seen on more than one line.
  bool repeated_framing = false;
};

using FormFields = std::map<std::string, std::string>;

// '+' becomes a space, "%XY" its byte, any other '%' stays; invalid UTF-8 is repaired.
std::string decode_form_component(std::string_view text);
// "a=1&b=2": split at '&' (empty pieces skipped), then at the first '='; a later key wins.
FormFields parse_form_fields(std::string_view text);
// The query fields of a request target (after its first '?').
FormFields query_fields(std::string_view target);

// Backslash, double quote, line feed and carriage return escaped; nothing else.
std::string escape_json_text(std::string_view text);

// An optional '+' then decimal digits, no overflow past 64 bits; nullopt otherwise.
std::optional<std::uint64_t> parse_content_length(std::string_view text);

// Reads a request as its bytes arrive: the head up to CR LF CR LF (at most
// kPhoneMaxHeadBytes without one), then the body its Content-Length announces.
// A body is framed by exactly one readable Content-Length (none: empty); a
// request whose framing is ambiguous (a repeated or unreadable length, any
// Transfer-Encoding) is refused rather than guessed at, since a peer and this
// reader could otherwise disagree on where the body ends.
class PhoneRequestReader {
 public:
  enum class State { need_head, head_too_large, need_body, body_too_large, bad_request, complete };

  explicit PhoneRequestReader(std::uint64_t max_body_bytes) : max_body_bytes_(max_body_bytes) {}

  // Appends bytes and moves the state on.
  State feed(std::string_view bytes);
  // The peer stopped sending: a body shorter than announced is a bad request.
  State finish();
  State state() const { return state_; }
  // True once the head has been read (whatever the body's fate): the request
  // line and headers can be judged before any body byte is kept.
  bool has_head() const { return state_ != State::need_head && state_ != State::head_too_large; }
  // Why the request is bad (state bad_request).
  const std::string& error() const { return error_; }
  // The head from has_head() on; the body once complete.
  const PhoneRequest& request() const { return request_; }
  PhoneRequest take_request() { return std::move(request_); }

 private:
  void parse_head(std::string_view head);
  void refuse(std::string text);

  std::uint64_t max_body_bytes_;
  State state_ = State::need_head;
  std::string buffer_;
  std::size_t searched_ = 0;
  std::uint64_t content_length_ = 0;
  std::string error_;
  PhoneRequest request_;
};

inline constexpr std::string_view kPhoneBodyCutShortText = "request body ended before its announced length";
inline constexpr std::string_view kPhoneBadLengthText = "invalid Content-Length";
inline constexpr std::string_view kPhoneRepeatedFramingText = "repeated Content-Length or Transfer-Encoding";
inline constexpr std::string_view kPhoneTransferEncodingText = "Transfer-Encoding is not supported";

struct PhoneResponse {
  std::string status;  // "200 OK"
  std::string content_type;
  std::string body;
};

PhoneResponse phone_success(std::string_view message);
PhoneResponse phone_failure(std::string_view status, std::string_view error);
PhoneResponse phone_no_content();
std::string serialize_phone_response(const PhoneResponse& response);

}  // namespace velmora::net
