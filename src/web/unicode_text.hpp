#pragma once
// The few Unicode facts the search reads (through ICU): scalar iteration,
// letters and digits, and full lower-casing.
#include <string>
#include <string_view>
#include <vector>

#include "core/text_case.hpp"

namespace velmora::web {

// The scalar values of UTF-8 text; an invalid byte reads as U+FFFD.
std::vector<char32_t> scalars_of(std::string_view text);
void append_utf8(std::string& out, char32_t c);

bool is_alphabetic(char32_t c);   // Unicode Alphabetic
bool is_alphanumeric(char32_t c); // Alphabetic or a numeric character
// ASCII letters and Unicode Alphabetic characters.
bool has_letter(std::string_view text);
std::size_t count_letters(std::string_view text);
bool has_ascii_digit(std::string_view text);

// Full Unicode lower-casing: the one rule in core.
using core::unicode_lower;

// Runs of Unicode white space collapsed to one space, ends trimmed.
std::string collapse_whitespace(std::string_view text);

}  // namespace velmora::web
