/*
 * Writes UTF-8 text as UTF-16BE hexadecimal digits, one scalar at a time.
 */
#include "chat_files/text_format.hpp"

#include "core/text_format.hpp"
#include "core/utf8.hpp"

namespace velmora::chat_files {

std::string utf16be_hex(std::string_view utf8) {
  std::string hex;
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t c = 0;
    i += core::decode_scalar_lossy(utf8, i, c);
    if (c >= 0x10000) {
      // Surrogate pair: U+1F600 leaves 0xF600, which splits into D83D and DE00.
      hex += hex_digits(0xD800 + ((c - 0x10000) >> 10), 4) + hex_digits(0xDC00 + ((c - 0x10000) & 0x3FF), 4);
    } else {
      hex += hex_digits(c, 4);
    }
  }
  return hex;
}

}  // namespace velmora::chat_files
