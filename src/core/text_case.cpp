/*
 * Lower-cases UTF-8 text with ICU under the root locale, so the result does not depend on the
 * user's language; text that is all ASCII skips ICU and the round trip through UTF-16.
 */
#include "core/text_case.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/text.hpp"

namespace velmora::core {

std::string unicode_lower(std::string_view text) {
  bool ascii = true;
  for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return ascii_lower(text);
  auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

}  // namespace velmora::core
