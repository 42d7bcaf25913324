#pragma once
// How a Json carries pre-written JSON text (prewritten.hpp): a binary value
// of its own subtype. The writer sends such bytes out unchanged and the
// builders of answers make them, so the mark sits below both; no other
// binary value may use this subtype.
#include <cstdint>
#include <vector>

#include "core/json/json.hpp"

namespace velmora::core {

// The binary subtype that marks a Json as pre-written JSON text.
inline constexpr std::uint8_t kPrewrittenJsonSubtype = 0x4A;

// Non-null when `value` is pre-written text: the view of that text.
const std::vector<std::uint8_t>* prewritten_bytes(const Json& value);

}  // namespace velmora::core
