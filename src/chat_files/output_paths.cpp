/*
 * Measures and cuts UTF-8 text in UTF-16 code units, telling characters apart by their lead bytes;
 * both functions expect valid UTF-8.
 */
#include "chat_files/output_paths.hpp"

namespace velmora::chat_files {

std::string_view truncate_to_utf16_units(std::string_view text, std::size_t max_units) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // A four-byte character needs a surrogate pair: with a limit of 2, "a" and then such a
    // character would cost 3, so just "a" is kept.
    const std::size_t cost = length == 4 ? 2 : 1;
    if (units + cost > max_units) return text.substr(0, i);
    units += cost;
    i += length;
  }
  return text;
}

std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    // Continuation bytes belong to a character already counted.
    if ((byte & 0xC0) == 0x80) continue;
    units += byte >= 0xF0 ? 2 : 1;
  }
  return units;
}

}  // namespace velmora::chat_files
