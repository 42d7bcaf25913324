/*
 * Turns bytes and 64-bit values into hex digits through two digit tables, and parses hex text back
 * into bytes, reporting bad input as a failed Result.
 */
#include "core/hex.hpp"

namespace velmora::core {
namespace {

constexpr std::string_view lower_digits = "0123456789abcdef";
constexpr std::string_view upper_digits = "0123456789ABCDEF";

std::string encode(std::span<const std::uint8_t> bytes, std::string_view digits) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) {
    out.push_back(digits[byte >> 4]);
    out.push_back(digits[byte & 0x0F]);
  }
  return out;
}

}  // namespace

std::string to_hex_lower(std::span<const std::uint8_t> bytes) { return encode(bytes, lower_digits); }

std::string to_hex_upper(std::span<const std::uint8_t> bytes) { return encode(bytes, upper_digits); }

std::string format_hex_u64(std::uint64_t value) {
  std::string out(16, '0');
  // Fills from the right, lowest four bits first: 0x1F puts 'f' at index 15 and '1' at 14, and the
  // rest become '0'.
  for (std::size_t i = 16; i-- > 0; value >>= 4) out[i] = lower_digits[value & 0x0F];
  return out;
}

Result<std::vector<std::uint8_t>> from_hex(std::string_view text) {
  // Must come before the loop, which reads text[i + 1] without a bounds check. Empty text passes
  // and gives an empty vector.
  if (text.size() % 2 != 0) return fail("hex: odd number of digits");
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = hex_digit_value(text[i]);
    const int low = hex_digit_value(text[i + 1]);
    // If both digits of a pair are bad, the first is reported.
    if (high < 0 || low < 0) return fail("hex: invalid digit at offset " + std::to_string(high < 0 ? i : i + 1));
    out.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return out;
}

}  // namespace velmora::core
