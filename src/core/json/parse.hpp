#pragma once
// Strict parsing of JSON text: one value, white space around it and nothing
// else; no repeated keys, no lone surrogates, no bytes that are not UTF-8
// inside strings, at most 127 levels of nesting. Integers stay exact as u64
// (up to 18446744073709551615) or i64; a number with a fraction or exponent,
// a larger one, and -0 are doubles. Errors read "<reason> at line L column C".
#include <string_view>

#include "core/json/json.hpp"
#include "core/result.hpp"

namespace velmora::core {

Result<Json> parse_json(std::string_view text);

}  // namespace velmora::core
