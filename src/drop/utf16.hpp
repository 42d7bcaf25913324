#pragma once
// UTF-16LE as drag formats carry it: decoded with unpaired surrogates
// replaced by U+FFFD, optionally up to the first zero unit.
#include <string>
#include <string_view>

namespace velmora::drop {

std::string utf16le_to_utf8(std::string_view bytes, bool stop_at_zero);
std::string utf8_to_utf16le(std::string_view text);

}  // namespace velmora::drop
