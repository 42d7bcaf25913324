#pragma once
// Strict parsing of JSON text: one value, white space around it and nothing
// else; no repeated keys, no lone surrogates, no bytes that are not UTF-8
// inside strings, at most 127 levels of nesting. Integers stay exact as u64
// (up to 18446744073709551615) or i64; a number with a fraction or exponent,
// a larger one, and -0 are doubles. Errors read "<reason> at line L column C".
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/result.hpp"

namespace velmora::core {

Result<Json> parse_json(std::string_view text);

// parse_json for text from outside, whose parsed form may take many times its
// size: the value may take at most `max_value_bytes` of memory while it is
// built (a byte of "[1,1,..." takes 8, an empty string's 3 bytes take 16).
// Past that, parsing stops with `over_memory_limit` set. `counted_bytes`,
// when given, receives the memory counted for the value (at its peak).
struct JsonParseFailure {
  std::string message;  // as parse_json's
  bool over_memory_limit = false;
};
std::expected<Json, JsonParseFailure> parse_json_within(std::string_view text, std::size_t max_value_bytes,
                                                        std::size_t* counted_bytes = nullptr);

// Frees `value` from its leaves up and leaves null. Json's own destructor
// first moves the children of a container into a new vector, which for a
// large parsed value briefly takes as much memory again; this takes none
// (down to the 127 levels the parser allows, deeper ones go the library's way).
void release_json(Json& value);

}  // namespace velmora::core
