/*
 * Reads one HTTP request from bytes that may arrive in pieces of any size, then judges its
 * headers. The reader gathers bytes until the blank line, parses the head once, and waits for the
 * announced body length; a refused or complete request is final and later input changes nothing.
 * The header checks work on the finished head and need no body, so a caller can run them as soon
 * as the head is whole.
 */
#include "sources/bridge_request.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace velmora::sources {
namespace {

constexpr std::string_view kBlankLine = "\r\n\r\n";
constexpr std::string_view kHttpSpace = " \t\r\n\f\v";

std::string_view trim_ascii(std::string_view text) {
  const auto first = text.find_first_not_of(kHttpSpace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kHttpSpace);
  return text.substr(first, last - first + 1);
}

// The request line's words, split at runs of white space.
std::pair<std::string, std::string> method_and_path(std::string_view line) {
  // "POST /v1/hello HTTP/1.1" gives "POST" and "/v1/hello"; the version is not looked at. A line
  // with one word leaves the path empty.
  std::string words[2];
  std::size_t index = 0;
  std::size_t at = 0;
  while (index < 2) {
    const auto start = line.find_first_not_of(kHttpSpace, at);
    if (start == std::string_view::npos) break;
    const auto end = line.find_first_of(kHttpSpace, start);
    words[index++] = std::string(line.substr(start, end == std::string_view::npos ? line.npos : end - start));
    if (end == std::string_view::npos) break;
    at = end;
  }
  return {std::move(words[0]), std::move(words[1])};
}

}  // namespace

// The name must be given in lower case: the stored names were lower-cased while parsing, and this
// lookup does not fold case. The pointer is null when the header is absent.
const std::string* BridgeRequest::header(std::string_view name) const {
  const auto found = headers.find(std::string(name));
  return found == headers.end() ? nullptr : &found->second;
}

// Drops the gathered bytes, so views into the buffer must not be used after this call.
BridgeRequestReader::State BridgeRequestReader::refuse(std::uint16_t status, std::string code) {
  refusal_ = BridgeRefusal{status, std::move(code)};
  buffer_.clear();
  return state_ = State::refused;
}

BridgeRequestReader::State BridgeRequestReader::feed(std::string_view bytes) {
  if (state_ != State::need_more) return state_;
  buffer_.append(bytes);
  if (!head_bytes_) {
    // The limit holds even when these bytes would have completed the head.
    if (buffer_.size() > kBridgeMaxHeaderBytes) return refuse(400, "request_too_large");
    // Resumes three bytes before the old end, because the blank line may be split between two
    // calls. With 100 bytes already searched it starts at 97, where "\r\n\r" may be waiting for
    // its "\n".
    const std::size_t from = searched_ >= kBlankLine.size() - 1 ? searched_ - (kBlankLine.size() - 1) : 0;
    const auto end = buffer_.find(kBlankLine, from);
    if (end == std::string::npos) {
      searched_ = buffer_.size();
      return state_;
    }
    head_bytes_ = end + kBlankLine.size();
    if (parse_head() == State::refused) return state_;
  }
  return take_body();
}

BridgeRequestReader::State BridgeRequestReader::end_of_stream() {
  if (state_ != State::need_more) return state_;
  return refuse(400, "incomplete_request");
}

BridgeRequestReader::State BridgeRequestReader::parse_head() {
  const std::string_view head(buffer_.data(), *head_bytes_);
  if (!core::is_valid_utf8(head)) return refuse(400, "stream did not contain valid UTF-8");
  std::size_t at = 0;
  bool first = true;
  while (at <= head.size()) {
    const auto end = head.find("\r\n", at);
    const std::string_view piece = head.substr(at, end == std::string_view::npos ? head.npos : end - at);
    if (first) {
      std::tie(request_.method, request_.path) = method_and_path(piece);
      first = false;
    } else if (const auto colon = piece.find(':'); colon != std::string_view::npos) {
      request_.headers[core::ascii_lower(trim_ascii(piece.substr(0, colon)))] =
          std::string(trim_ascii(piece.substr(colon + 1)));
    }
    if (end == std::string_view::npos) break;
    at = end + 2;
  }
  // Without this header the body length stays 0 and the request is complete as soon as its head
  // is.
  if (const std::string* length = request_.header("content-length")) {
    std::string error;
    const auto parsed = parse_content_length(*length, &error);
    if (!parsed) return refuse(400, std::move(error));
    // Compared as a 64-bit number before the cast, so a huge length cannot be cut down to a small
    // one where size_t is narrower.
    if (*parsed > kBridgeMaxBodyBytes) return refuse(400, "request_too_large");
    body_bytes_ = static_cast<std::size_t>(*parsed);
  }
  return state_;
}

BridgeRequestReader::State BridgeRequestReader::take_body() {
  // With a 200-byte head and a length of 50, 249 bytes keep waiting and 250 complete the request;
  // at 260 the last ten are dropped.
  if (buffer_.size() - *head_bytes_ < body_bytes_) return state_;
  request_.body = buffer_.substr(*head_bytes_, body_bytes_);
  buffer_.clear();
  return state_ = State::complete;
}

// The error pointer must not be null; it is written only when the result is empty.
std::optional<std::uint64_t> parse_content_length(std::string_view text, std::string* error) {
  if (text.empty()) {
    *error = "cannot parse integer from empty string";
    return std::nullopt;
  }
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
    *error = "invalid digit found in string";
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (const char c : digits) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the value cannot wrap. At 1844674407370955161 a next digit 5
    // still fits and gives the 64-bit maximum, while 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) {
      *error = "number too large to fit in target type";
      return std::nullopt;
    }
    value = value * 10 + digit;
  }
  return value;
}

bool is_valid_extension_id(std::string_view text) {
  return text.size() == 32 && std::ranges::all_of(text, [](char c) { return c >= 'a' && c <= 'p'; });
}

std::optional<CheckedOrigin> check_bridge_request(const BridgeRequest& request, std::uint16_t port,
                                                  BridgeRefusal* refusal) {
  const std::string* host = request.header("host");
  // An exact match: "localhost:43951" or another port is refused even if it reaches the same
  // listener.
  if (!host || *host != "127.0.0.1:" + std::to_string(port)) {
    *refusal = {403, "loopback_host_required"};
    return std::nullopt;
  }
  const std::string* origin = request.header("origin");
  // The prefix test comes before the substr, so the cut cannot start past the end. A passing
  // origin is exactly 51 bytes, 19 of prefix and 32 of id; a trailing slash already fails.
  if (!origin || origin->size() <= kExtensionOriginPrefix.size() - 1 || !origin->starts_with(kExtensionOriginPrefix) ||
      !is_valid_extension_id(std::string_view(*origin).substr(kExtensionOriginPrefix.size()))) {
    *refusal = {403, "extension_origin_required"};
    return std::nullopt;
  }
  CheckedOrigin checked{origin->substr(kExtensionOriginPrefix.size()), *origin};
  // A browser's CORS preflight names custom headers without sending their values, so the id header
  // cannot be demanded of OPTIONS.
  if (request.method != "OPTIONS") {
    const std::string* claimed = request.header(kExtensionIdHeader);
    if (!claimed || *claimed != checked.extension_id) {
      *refusal = {403, "extension_id_mismatch"};
      return std::nullopt;
    }
  }
  return checked;
}

// Only the start of the type is compared, so "application/json; charset=utf-8" passes.
bool is_json_post(const BridgeRequest& request) {
  if (request.method != "POST") return false;
  const std::string* type = request.header("content-type");
  constexpr std::string_view kJson = "application/json";
  return type && type->size() >= kJson.size() && core::starts_with_ignore_ascii_case(*type, kJson);
}

}  // namespace velmora::sources
