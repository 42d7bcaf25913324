#pragma once
// Cutting UTF-8 text to a byte limit (text.hpp cuts by scalar count).
#include <cstddef>
#include <string_view>

namespace velmora::core {

// The longest start of `utf8` of at most `max_bytes` bytes that does not end
// inside a multi-byte sequence (continuation bytes are backed off). Defined
// in text.cpp beside the other cuts.
std::string_view take_bytes_on_boundary(std::string_view utf8, std::size_t max_bytes);

}  // namespace velmora::core
