#pragma once
// Text helpers over UTF-8: Unicode whitespace trimming, counting and cutting by
// scalar values (what a user sees as characters limits are stated in), ASCII
// classes and case folding for protocol tokens, and UTF-8 validation and
// lossy repair.
//
// Invalid UTF-8 is read the way lossy conversion reads it: each maximal
// invalid subpart is one unit (it becomes one U+FFFD). Counting and cutting
// follow the same rule, so a cut never splits a valid scalar value.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velmora::core {

// The 25 code points with the Unicode White_Space property.
bool is_unicode_whitespace(char32_t c);

std::string_view trim_unicode(std::string_view text);
std::string_view trim_unicode_start(std::string_view text);
std::string_view trim_unicode_end(std::string_view text);

std::size_t count_scalars(std::string_view utf8);
// Byte offset where scalar number `scalars` starts, or utf8.size() when the
// text has no more than that many.
std::size_t scalar_byte_offset(std::string_view utf8, std::size_t scalars);
// The first `scalars` scalar values (all of the text when it has fewer).
std::string_view take_scalars(std::string_view utf8, std::size_t scalars);

// ASCII classes for protocol and format syntax. They take int so that bytes,
// code points and read-ahead values that may be negative (the end of input)
// are all classified without narrowing: only the ASCII values match.
constexpr bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Tab, line feed, form feed, carriage return and space.
constexpr bool is_ascii_whitespace(int c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
// The value of one hex digit (either case), or -1 when the character is not one.
constexpr int hex_digit_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
// Only A-Z / a-z change; every other byte, UTF-8 included, is kept as it is.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);
bool starts_with_ignore_ascii_case(std::string_view text, std::string_view prefix);

bool is_valid_utf8(std::span<const std::uint8_t> bytes);
bool is_valid_utf8(std::string_view bytes);
// Valid sequences are copied; each maximal invalid subpart becomes U+FFFD.
std::string utf8_lossy(std::span<const std::uint8_t> bytes);
std::string utf8_lossy(std::string_view bytes);

}  // namespace velmora::core
