#pragma once
// UTF-16 from UTF-8 and back: lengths counted in UTF-16 code units (names and
// texts whose limits are set in those units), and UTF-16LE as drag formats
// carry it. Invalid UTF-8 is stepped through unit by unit (utf8_units.hpp),
// each invalid unit counting as one code unit, U+FFFD, when converted.
#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::core {

// UTF-16 code units of a UTF-8 text: characters above U+FFFF count two.
std::size_t utf16_length(std::string_view utf8);

// The longest prefix, cut at a character boundary, of at most `max_units`
// UTF-16 code units.
std::string_view truncate_to_utf16_units(std::string_view utf8, std::size_t max_units);

// UTF-16LE decoded, unpaired surrogates replaced by U+FFFD, optionally up to
// the first zero unit (an odd last byte is ignored).
std::string utf16le_to_utf8(std::string_view bytes, bool stop_at_zero);
std::string utf8_to_utf16le(std::string_view text);

}  // namespace velmora::core
