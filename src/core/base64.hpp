#pragma once
// Base64 in its standard and URL-safe alphabets.
//
// Two decoding policies: strict decoding accepts exactly what the matching
// encoder produces (so a value has one text form, which matters for anything
// compared or signed), while forgiving decoding accepts what web content
// sends in practice (whitespace, missing padding, stray low bits).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace velmora::core {

enum class Base64Padding { padded, unpadded };

// Standard alphabet (+ /), always padded with '='.
std::string base64_encode(std::span<const std::uint8_t> bytes);
// URL-safe alphabet (- _); unpadded unless asked.
std::string base64url_encode(std::span<const std::uint8_t> bytes, Base64Padding padding = Base64Padding::unpadded);

// Standard alphabet; length a multiple of 4 with the padding it needs, no
// whitespace, and unused low bits of the last character zero.
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);
// URL-safe alphabet without padding; unused low bits must be zero.
Result<std::vector<std::uint8_t>> base64url_decode(std::string_view text);
// Standard alphabet, as browsers decode data: URLs and atob(): ASCII
// whitespace is skipped, padding is optional, unused low bits are ignored.
Result<std::vector<std::uint8_t>> base64_decode_forgiving(std::string_view text);

}  // namespace velmora::core
