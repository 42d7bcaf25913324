/*
 * Turns a command's result into the parts of an HTTP answer: call_answer picks status, content
 * type and body, answer_head writes the header text, and Outgoing::rest gives what is still to be
 * sent. written_where_answered must tell raw bytes from JSON the same way call_answer does, or it
 * would measure another body than the one sent. The functions share no state; the body's length
 * reaches the head only through `length`.
 */
#include "shell/bridge/answer_bytes.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <string_view>
#include <boost/beast/http/status.hpp>

#include "core/json/raw_bytes.hpp"
#include "core/json/write.hpp"
#include "platform/allocator_arenas.hpp"
#include "shell/bridge/call_payload.hpp"
#include "shell/command_call.hpp"

namespace velmora::shell::bridge {

namespace http = boost::beast::http;

namespace {

// The largest 64-bit value, 18446744073709551615, has 20 digits, so the conversion always fits; no
// terminator is written, hence the append up to `written.ptr`.
void append_number(std::string& out, std::uint64_t number) {
  char digits[20];
  const auto written = std::to_chars(std::begin(digits), std::end(digits), number);
  out.append(digits, written.ptr);
}

}  // namespace

// Built by appends of known lengths: every small call's answer has a head.
std::string answer_head(const AnswerFields& fields, unsigned version, bool close, const std::string* set_cookie,
                        std::size_t length) {
  using namespace std::string_view_literals;
  const boost::beast::string_view reason = http::obsolete_reason(fields.status);
  std::string head;
  head.reserve(256 + (set_cookie ? set_cookie->size() : 0));
  head += "HTTP/"sv;
  // `version` is major times ten plus minor: 11 gives "1.1".
  head += static_cast<char>('0' + version / 10);
  head += '.';
  head += static_cast<char>('0' + version % 10);
  head += ' ';
  append_number(head, static_cast<unsigned>(fields.status));
  head += ' ';
  head.append(reason.data(), reason.size());
  head += "\r\nContent-Type: "sv;
  head += fields.content_type;
  if (fields.page) head += "\r\nReferrer-Policy: no-referrer"sv;
  // HTTP/1.1 keeps a connection unless told otherwise; HTTP/1.0 closes it.
  if (version >= 11 && close) head += "\r\nConnection: close"sv;
  if (version < 11 && !close) head += "\r\nConnection: keep-alive"sv;
  // No other page may frame ours: a frame would carry the cookie.
  head +=
      "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff"
      "\r\nContent-Security-Policy: frame-ancestors 'none'\r\nX-Frame-Options: DENY"sv;
  if (set_cookie) {
    head += "\r\nSet-Cookie: "sv;
    head += *set_cookie;
  }
  head += "\r\nContent-Length: "sv;
  append_number(head, length);
  head += "\r\n\r\n"sv;
  return head;
}

CallAnswer call_answer(bool ok, const core::Json& value) {
  CallAnswer answer;
  if (const auto* bytes = ok ? core::raw_bytes_of(value) : nullptr) {
    answer = {{http::status::ok, "application/octet-stream"}, std::string(bytes->begin(), bytes->end())};
  } else {
    // A failed call gets 400 unless its error is exactly the out-of-memory text, which gives 503;
    // a successful answer with that same text stays 200.
    const bool no_memory = !ok && value.is_string() && value.get_ref<const std::string&>() == kNoMemoryForCallText;
    const http::status status = ok          ? http::status::ok
                                : no_memory ? http::status::service_unavailable
                                            : http::status::bad_request;
    answer = {{status, "application/json"}, json_text(value)};
  }
  platform::give_back_memory_after(answer.body.size());
  return answer;
}

// Counts the body alone, not the head; exactly 16384 bytes still qualifies.
bool written_where_answered(bool ok, const core::Json& value) {
  if (const auto* bytes = ok ? core::raw_bytes_of(value) : nullptr) return bytes->size() <= kWrittenWhereAnsweredBytes;
  return core::json_text_at_most(value, kWrittenWhereAnsweredBytes);
}

// With a 200-byte head and 250 bytes written, the head's buffer is empty and the body's starts at
// 50; until the head is out, `written - of_head` is 0.
std::array<boost::asio::const_buffer, 2> Outgoing::rest() const {
  const std::size_t of_head = std::min(written, head.size());
  return {boost::asio::buffer(head) + of_head, boost::asio::buffer(body) + (written - of_head)};
}

}  // namespace velmora::shell::bridge
