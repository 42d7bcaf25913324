#pragma once
// Stepping through UTF-8 by scalar value with the strict rule (no overlong
// forms, no surrogates, nothing past U+10FFFF): the decoders the JSON reader
// and every writer that walks text by character share. (utf8_units.hpp
// steps by maximal invalid subpart instead, the rule text.hpp repairs by.)
#include <cstddef>
#include <string_view>

namespace velmora::core {

// Reads the multi-byte sequence starting at text[i] (text[i] >= 0x80); returns
// its length, or 0 when the bytes there are not valid UTF-8.
inline std::size_t decode_utf8(std::string_view text, std::size_t i, char32_t& out) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || lead > 0xF4 || i + length > text.size()) return 0;
  char32_t c = lead & (0x7Fu >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kSmallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  out = c;
  return length;
}

// Reads the scalar starting at text[i]; a byte that does not begin valid
// UTF-8 reads as U+FFFD and is one byte long. Returns the length read.
inline std::size_t decode_scalar_lossy(std::string_view text, std::size_t i, char32_t& out) {
  if (static_cast<unsigned char>(text[i]) < 0x80) {
    out = static_cast<unsigned char>(text[i]);
    return 1;
  }
  const std::size_t length = decode_utf8(text, i, out);
  if (length != 0) return length;
  out = 0xFFFD;
  return 1;
}

}  // namespace velmora::core
