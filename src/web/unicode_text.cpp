/*
 * Turns UTF-8 into scalar values and back through ICU's macros, and classifies and tidies text on
 * that basis. The letter tests and collapse_whitespace all decode through scalars_of, so they
 * treat malformed input alike, as U+FFFD.
 */
#include "web/unicode_text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/text.hpp"

namespace velmora::web {

std::vector<char32_t> scalars_of(std::string_view text) {
  std::vector<char32_t> out;
  // A scalar takes at least one byte, so this is an upper bound and the vector never grows in the
  // loop.
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  int32_t i = 0, length = static_cast<int32_t>(text.size());
  while (i < length) {
    UChar32 c;
    // Moves i forward on malformed input too, which is what ends the loop, and reports it as a
    // negative c.
    U8_NEXT(s, i, length, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  char buffer[4];
  int32_t i = 0;
  UBool error = false;
  // A surrogate or a value above U+10FFFF sets the error flag, and then nothing is appended.
  U8_APPEND(buffer, i, 4, static_cast<UChar32>(c), error);
  if (!error) out.append(buffer, static_cast<std::size_t>(i));
}

bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }

bool is_alphanumeric(char32_t c) {
  if (is_alphabetic(c)) return true;
  auto type = u_charType(static_cast<UChar32>(c));
  // Takes in numbers beyond the decimal digits, such as "½".
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool has_letter(std::string_view text) {
  for (char32_t c : scalars_of(text))
    if (is_alphabetic(c)) return true;
  return false;
}

std::size_t count_letters(std::string_view text) {
  std::size_t n = 0;
  for (char32_t c : scalars_of(text))
    if (is_alphabetic(c)) ++n;
  return n;
}

bool has_ascii_digit(std::string_view text) {
  return text.find_first_of("0123456789") != std::string_view::npos;
}

std::string collapse_whitespace(std::string_view text) {
  std::string out;
  bool pending_space = false;
  for (char32_t c : scalars_of(text)) {
    if (core::is_unicode_whitespace(c)) {
      // The space is only noted here and written before the next visible character. Leading white
      // space finds `out` empty and trailing white space has no successor, so "  a \n b " gives "a
      // b".
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    append_utf8(out, c);
  }
  return out;
}

}  // namespace velmora::web
