#pragma once
// The wording of the reader's errors: "invalid type: string \"abc\", expected
// u32", "missing field `x`", "expected one of `a`, `b`, `c`" and so on. The
// front end and stored files were made against exactly these texts.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/json/token.hpp"

namespace velmora::core {

// How an unexpected value is named in a message: `null`, `boolean `true``,
// `integer `3``, `floating point `3.5``, `string "abc"`, `sequence`, `map`.
std::string json_type_text(const Json& value);

namespace json_detail {

std::string token_type_text(const JsonToken& token);
// Text quoted and escaped the way the messages show strings: "a\"b\n\u{7f}".
std::string quoted_for_message(std::string_view text);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names);

std::string invalid_type(const JsonToken& token, std::string_view expected);
std::string invalid_value(const JsonToken& token, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_field(std::string_view key, std::span<const std::string_view> expected);
std::string unknown_variant(std::string_view name, std::span<const std::string_view> expected);

}  // namespace json_detail
}  // namespace velmora::core
