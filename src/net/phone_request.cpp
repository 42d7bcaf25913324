/*
 * Turns the raw bytes of one phone request into a method, target, headers and body, and builds the
 * JSON answers sent back. Bytes enter through feed, which collects them in one buffer until the
 * blank line, hands the head to parse_head, then reuses the same buffer for the body. The state
 * decides what each call does; once it is neither need_head nor need_body, further bytes are
 * ignored. The form helpers split before they decode, and the response helpers escape their text
 * through escape_json_text.
 */
#include "net/phone_request.hpp"

#include <vector>

#include "core/text.hpp"
#include "shell/bridge/local_answer.hpp"

namespace velmora::net {
namespace {

// Words of a line split at runs of Unicode white space.
std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t offset = 0;
  while (offset < line.size()) {
    const std::string_view rest = core::trim_unicode_start(line.substr(offset));
    if (rest.empty()) break;
    offset = line.size() - rest.size();
    std::size_t end = offset;
    while (end < line.size()) {
      // Steps by whole UTF-8 characters, because Unicode white space can take several bytes; a
      // character that trims to nothing ends the word.
      const std::size_t length = core::scalar_byte_offset(line.substr(end), 1);
      if (core::trim_unicode_start(line.substr(end, length)).empty()) break;
      end += length;
    }
    words.push_back(line.substr(offset, end - offset));
    offset = end;
  }
  return words;
}

// Only the text is escaped; the key is written as it stands, so callers must pass one that needs
// no escaping.
std::string json_member(std::string_view key, std::string_view text) {
  return "\"" + std::string(key) + "\":\"" + escape_json_text(text) + "\"";
}

}  // namespace

std::string decode_form_component(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      // Both digits must lie inside the text: "%41" gives "A", while a trailing "%4" is copied
      // unchanged.
      bytes += ' ';
    } else if (c == '%' && i + 2 < text.size() &&
               core::hex_digit_value(text[i + 1]) >= 0 && core::hex_digit_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(core::hex_digit_value(text[i + 1]) * 16 + core::hex_digit_value(text[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  // Repair waits until all bytes are joined, since one character may arrive as several escapes:
  // "%C3%A9" is a single letter.
  return core::utf8_lossy(bytes);
}

FormFields parse_form_fields(std::string_view text) {
  FormFields fields;
  std::size_t start = 0;
  // After the last piece, start becomes size + 1, which ends the loop. Start equal to size (empty
  // text or a trailing '&') gives one empty piece, which is skipped.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('&', start), text.size());
    const std::string_view piece = text.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    const std::string_view key = piece.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    // Decoding comes after splitting, so an escaped separator stays in its value: "a=1%262" yields
    // "1&2" under "a". A piece without '=' becomes a key with an empty value.
    fields.insert_or_assign(decode_form_component(key), decode_form_component(value));
  }
  return fields;
}

FormFields query_fields(std::string_view target) {
  const auto question = target.find('?');
  if (question == std::string_view::npos) return {};
  return parse_form_fields(target.substr(question + 1));
}

std::string escape_json_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::optional<std::uint64_t> parse_content_length(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // Tested after the sign is removed, so a lone "+" is refused as well as an empty value.
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Checks before multiplying, so value never wraps. With value 1844674407370955161, digit 5
    // gives exactly UINT64_MAX and passes; digit 6 lowers the bound to 1844674407370955160 and is
    // refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

void PhoneRequestReader::parse_head(std::string_view head) {
  const std::string text = core::utf8_lossy(head);
  std::size_t start = 0;
  bool first = true;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string_view piece(text.data() + start, end - start);
    start = end + 2;
    if (first) {
      first = false;
      const auto words = words_of(piece);
      if (!words.empty()) request_.method = std::string(words[0]);
      if (words.size() > 1) request_.target = std::string(words[1]);
      continue;
    }
    if (core::trim_unicode(piece).empty()) continue;
    const auto colon = piece.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name = core::ascii_lower(core::trim_unicode(piece.substr(0, colon)));
    // Must run before the insert below, which overwrites the earlier value and would hide the
    // repetition. Two equal lengths count as repeated too.
    if ((name == "content-length" || name == "transfer-encoding") && request_.headers.contains(name)) {
      request_.repeated_framing = true;
    }
    request_.headers.insert_or_assign(std::move(name), std::string(core::trim_unicode(piece.substr(colon + 1))));
  }
}

// Leaves request_ untouched, so the method, target and headers can still be read after a refusal.
void PhoneRequestReader::refuse(std::string text) {
  error_ = std::move(text);
  buffer_.clear();
  state_ = State::bad_request;
}

PhoneRequestReader::State PhoneRequestReader::feed(std::string_view bytes) {
  if (state_ == State::need_head) {
    buffer_.append(bytes);
    // The terminator may straddle the previous chunk's end.
    const std::size_t from = searched_ >= 3 ? searched_ - 3 : 0;
    const auto found = buffer_.find("\r\n\r\n", from);
    searched_ = buffer_.size();
    if (found == std::string::npos) {
      // The limit applies only while the terminator is missing.
      if (buffer_.size() > kPhoneMaxHeadBytes) state_ = State::head_too_large;
      return state_;
    }
    const std::size_t head_length = found + 4;
    parse_head(std::string_view(buffer_).substr(0, head_length));
    // What remains is the start of the body, if the chunk reached past the head.
    buffer_.erase(0, head_length);
    const auto& headers = request_.headers;
    if (request_.repeated_framing) {
      refuse(std::string(kPhoneRepeatedFramingText));
      return state_;
    }
    if (headers.contains("transfer-encoding")) {
      refuse(std::string(kPhoneTransferEncodingText));
      return state_;
    }
    if (const auto length = headers.find("content-length"); length != headers.end()) {
      const auto parsed = parse_content_length(length->second);
      if (!parsed) {
        refuse(std::string(kPhoneBadLengthText));
        return state_;
      }
      content_length_ = *parsed;
    }
    // Decided from the announced length alone, so an oversized body is refused without waiting for
    // it.
    if (content_length_ > max_body_bytes_) {
      state_ = State::body_too_large;
      return state_;
    }
    state_ = State::need_body;
    bytes = {};
  } else if (state_ == State::need_body) {
    // Never keep more than the announced body.
    buffer_.append(bytes.substr(0, static_cast<std::size_t>(content_length_ - buffer_.size())));
  }
  // Also runs in the call that finished the head, so an empty body, or one that came in the same
  // chunk, completes at once. Staying in need_body therefore means the buffer is shorter than
  // content_length_, which keeps the subtraction above from wrapping.
  if (state_ == State::need_body && buffer_.size() >= content_length_) {
    // Drops bytes beyond the announced length that arrived together with the head.
    buffer_.resize(static_cast<std::size_t>(content_length_));
    request_.body = std::move(buffer_);
    buffer_.clear();
    state_ = State::complete;
  }
  return state_;
}

// A request still waiting for its head keeps that state, so the caller must handle that case
// itself.
PhoneRequestReader::State PhoneRequestReader::finish() {
  if (state_ == State::need_body) refuse(std::string(kPhoneBodyCutShortText));
  return state_;
}

PhoneResponse phone_success(std::string_view message) {
  return {"200 OK", "application/json; charset=utf-8", "{\"ok\":true," + json_member("message", message) + "}"};
}

PhoneResponse phone_failure(std::string_view status, std::string_view error) {
  const bool bad_request = status.starts_with("400");
  return {std::string(status), bad_request ? "application/json" : "application/json; charset=utf-8",
          "{\"ok\":false," + json_member("error", error) + "}"};
}

PhoneResponse phone_no_content() { return {"204 No Content", "text/plain", ""}; }

std::string serialize_phone_response(const PhoneResponse& response) {
  // No Access-Control-Allow-Origin: pages of other origins may not read the
  // answers; the phone talks to the server directly.
  return shell::local_answer_text(response.status, response.content_type,
                                  {{"Access-Control-Allow-Methods", "GET,POST,PUT,OPTIONS"},
                                   {"Access-Control-Allow-Headers", "Content-Type, X-File-Name, X-Requested-With"}},
                                  response.body);
}

}  // namespace velmora::net
