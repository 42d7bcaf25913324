#pragma once
// Hexadecimal text for bytes and 64-bit values, in one place for every user.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
// hex_digit_value, the value of one digit, is with the other ASCII classes.
#include "core/text.hpp"

namespace velmora::core {

std::string to_hex_lower(std::span<const std::uint8_t> bytes);
std::string to_hex_upper(std::span<const std::uint8_t> bytes);

// Sixteen lower-case digits, zero-padded, most significant first.
std::string format_hex_u64(std::uint64_t value);

// Accepts either case; refuses odd lengths and any other character.
Result<std::vector<std::uint8_t>> from_hex(std::string_view text);

}  // namespace velmora::core
