#pragma once
// The bytes of one HTTP answer of a session: its head, written straight into
// one string, a call's answer as body and fields, and what is left of an
// answer on its way out.
#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/status.hpp>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/json/json.hpp"

namespace velmora::shell::bridge {

// Answers up to this long, given by a worker, are written by that thread
// (HttpSession::write_answer); writing their text takes it a few microseconds.
inline constexpr std::size_t kWrittenWhereAnsweredBytes = 16 * 1024;
inline constexpr std::string_view kBudgetBusyText = "Too many large calls at once; try again in a moment";

// What tells one answer's head from another's.
struct AnswerFields {
  boost::beast::http::status status;
  std::string_view content_type;
  bool page = false;  // pages also carry Referrer-Policy
};

// The head of an answer: the same bytes Beast's serializer would write for a
// response given these fields in this order, without building a field list
// for every answer.
std::string answer_head(const AnswerFields& fields, unsigned version, bool close, const std::string* set_cookie,
                        std::size_t length);

// A call's answer: the fields of its head, and its body.
struct CallAnswer {
  AnswerFields fields;
  std::string body;
};

// A large answer's tree and text are freed once it is written: the
// allocator is told, so that their memory goes back to the system.
CallAnswer call_answer(bool ok, const core::Json& value);

// Whether the answer is short enough to be written by the thread that gives it.
bool written_where_answered(bool ok, const core::Json& value);

// An answer's bytes on their way out, and whether the connection closes
// after them.
struct Outgoing {
  std::string head;
  std::string body;
  std::size_t written = 0;  // of head, then body
  bool close = false;
  std::array<boost::asio::const_buffer, 2> rest() const;
};

}  // namespace velmora::shell::bridge
