#pragma once
// Answers made of JSON text that already exists, such as the stored JSON of
// database rows: the text goes into the answer as it is, with no value built
// and written again in between. A pre-written value travels inside a Json as
// a binary value of its own subtype; write_json / append_json write its bytes
// unchanged. Code that wants to look inside an answer calls
// expand_prewritten first (the page sees the same values either way).
#include <cstddef>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/prewritten_mark.hpp"
#include "core/result.hpp"

namespace velmora::core {

// `value` with every pre-written part (at any depth) parsed into values;
// fails with the parser's text when a part does not parse.
Result<Json> expand_prewritten(Json value);

// A JSON array written item by item. An item given as text must be one
// complete, valid JSON value: it is copied, not parsed.
class JsonArrayText {
 public:
  JsonArrayText() : bytes_{'[', ']'} {}

  void reserve(std::size_t bytes) { bytes_.reserve(bytes); }
  void append_text(std::string_view item);
  void append(const Json& value);

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

  // The array's text, "[" … "]".
  std::string_view text() const;
  // The items as values (for callers that look inside them).
  Result<std::vector<Json>> values() const;
  // The array as an answer, written unchanged by the JSON writer.
  Json into_json() &&;

 private:
  // Opens the place of the next item before the closing "]".
  void open_item();

  std::vector<std::uint8_t> bytes_;  // always the whole array, "]" included
  std::size_t count_ = 0;
};

}  // namespace velmora::core
