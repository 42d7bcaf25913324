#pragma once
// Reads JSON text for the typed decoders, one item at a time, without building
// a Json first. Errors keep a fixed wording and fixed rules for which byte the
// "line L column C" points at, and nesting stops at 128 levels.
//
// The decoders see the same operations here and on JsonValueReader:
//   next_token()        the next value: a scalar is consumed, a [ or { only seen
//   take_null()         consumes a null if one is next (optional members)
//   fail(reason)        a decoder's refusal of the item just read, placed here
//   begin_seq / next_element / end_seq     walk an array
//   begin_map / next_key / enter_value / skip_value / end_map   walk an object
//   read_json(out)      any value into a Json
//   read_variant(names) a unit enum variant, by name
// end_seq and end_map take the result of walking the body, because an error the
// body made without a place (missing field, invalid length...) is placed after
// the closing bracket has been looked for.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/token.hpp"

namespace velmora::core {

class JsonTextReader {
 public:
  explicit JsonTextReader(std::string_view text) : text_(text) {}

  JsonDecoded<JsonToken> next_token();
  JsonDecoded<bool> take_null();
  std::unexpected<JsonDecodeError> fail(std::string reason) const;

  struct Seq {
    bool first = true;
  };
  JsonDecoded<Seq> begin_seq();
  JsonDecoded<bool> next_element(Seq& seq);
  JsonDecoded<> end_seq(Seq& seq, JsonDecoded<> body);

  struct Map {
    bool first = true;
  };
  JsonDecoded<Map> begin_map();
  // The key's text stays valid until the reader moves on.
  JsonDecoded<std::optional<std::string_view>> next_key(Map& map);
  JsonDecoded<> enter_value(Map& map);
  JsonDecoded<> skip_value(Map& map);
  JsonDecoded<> end_map(Map& map, JsonDecoded<> body);

  // Any value; an object that repeats a key is refused ("duplicate field").
  JsonDecoded<> read_json(Json& out);

  // Text from outside can parse into many times its size ("[1,1,..." takes
  // 8 bytes of values per byte): from here on, the values read_json builds
  // may take at most `bytes` of memory, counted as the allocations they make
  // (vector growth included, at its peak). Past it, read_json fails and
  // over_memory_limit() says why.
  void limit_value_memory(std::size_t bytes) { memory_left_ = bytes; }
  bool over_memory_limit() const { return over_memory_limit_; }
  // What is left of that limit (SIZE_MAX without one).
  std::size_t value_memory_left() const { return memory_left_; }
  // A unit variant: its name as a string, or a one-key object {"name": null}.
  JsonDecoded<std::size_t> read_variant(std::span<const std::string_view> names);

  // After the top-level value only white space may follow.
  JsonDecoded<> finish();
  // The full text of an error met in this text: "<reason> at line L column C".
  std::string message(const JsonDecodeError& error) const;

 private:
  int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }
  int next_char();
  int skip_whitespace();
  std::unexpected<JsonDecodeError> error(std::string_view code) const;
  std::unexpected<JsonDecodeError> peek_error(std::string_view code) const;
  JsonDecoded<> enter_nesting();
  JsonDecoded<> object_colon();

  JsonDecoded<> parse_ident(std::string_view rest);
  JsonDecoded<> parse_integer(bool positive, JsonToken& out);
  JsonDecoded<> parse_number(bool positive, std::uint64_t significand, JsonToken& out);
  JsonDecoded<double> parse_decimal(bool positive, std::uint64_t significand, int exponent_before_point);
  JsonDecoded<double> parse_exponent(bool positive, std::uint64_t significand, int starting_exponent);
  JsonDecoded<double> parse_long_integer(bool positive, std::uint64_t significand);
  JsonDecoded<double> float_from_parts(bool positive, std::uint64_t significand, int exponent);

  JsonDecoded<std::string_view> parse_string();
  JsonDecoded<> parse_escape();
  JsonDecoded<> parse_unicode_escape();
  JsonDecoded<unsigned> hex_escape();

  JsonDecoded<> take_memory(std::size_t bytes);
  template <class Items>
  JsonDecoded<> make_room(Items& items);

  JsonDecoded<> ignore_value();
  JsonDecoded<std::string> ignored_key();
  JsonDecoded<> ignore_integer();
  JsonDecoded<> ignore_exponent();
  JsonDecoded<> ignore_string();

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t number_start_ = 0;  // where the number being read began (its sign included)
  int nesting_left_ = 128;
  std::string scratch_;         // a string whose escapes had to be decoded
  std::string ignored_frames_;  // open brackets of a value being skipped
  // The keys met so far in each open object of a value being skipped, innermost last.
  std::vector<std::set<std::string, std::less<>>> ignored_keys_;
  std::size_t memory_left_ = SIZE_MAX;
  bool over_memory_limit_ = false;
};

}  // namespace velmora::core
