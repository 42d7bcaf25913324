#pragma once
// Writing Json as text, byte for byte as stored files expect: compact or
// pretty (two-space indent, "key": value), floats in their shortest form,
// NaN and infinities as null, non-ASCII and DEL written as they are.
#include <cstddef>
#include <string>

#include "core/json/json.hpp"

namespace velmora::core {

enum class JsonStyle { Compact, Pretty };

// AsStored keeps each object's own order; Ascending sorts keys by their bytes
// at every level.
enum class KeyOrder { AsStored, Ascending };

std::string write_json(const Json& value, JsonStyle style = JsonStyle::Compact, KeyOrder order = KeyOrder::AsStored);

// Appends to `out`, so a caller can reuse one buffer.
void append_json(std::string& out, const Json& value, JsonStyle style = JsonStyle::Compact,
                 KeyOrder order = KeyOrder::AsStored);

// The length write_json would return, found without building the text.
std::size_t json_byte_count(const Json& value, JsonStyle style = JsonStyle::Compact,
                            KeyOrder order = KeyOrder::AsStored);

// True when write_json's compact text of `value` is at most `limit` bytes.
// The count stops as soon as it passes `limit`, and a string longer than
// what is left is refused unread: the cost is bounded by `limit`, however
// large the value.
bool json_text_at_most(const Json& value, std::size_t limit);

}  // namespace velmora::core
