/*
 * Escapes text for XML in one pass, byte by byte for ASCII and by whole sequence beyond it, and
 * drops what XML cannot hold without reporting it.
 */
#include "core/xml_text.hpp"

#include <cstdint>

#include "core/utf8.hpp"

namespace velmora::core {

std::string escape_xml_text(std::string_view text, XmlNonAscii non_ascii) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      char32_t scalar = 0;
      const std::size_t length = core::decode_utf8(text, i, scalar);
      if (length == 0) {
        // Only one byte is skipped, so valid text right behind a broken sequence survives: the
        // bytes E2 41 leave "A".
        ++i;
        continue;
      }
      if (scalar == 0xFFFE || scalar == 0xFFFF) {
        // not a character XML can hold
      } else if (non_ascii == XmlNonAscii::numeric_reference) {
        out += "&#" + std::to_string(static_cast<std::uint32_t>(scalar)) + ";";
      } else {
        out.append(text.substr(i, length));
      }
      i += length;
      continue;
    }
    ++i;
    switch (c) {
      case '"': out += "&quot;"; break;
      // An ampersand that already begins an entity is escaped again, so callers pass raw text, and
      // pass it once.
      case '&': out += "&amp;"; break;
      case '\'': out += "&apos;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\t':
      case '\n':
      case '\r': out += c; break;
      default:
        if (static_cast<unsigned char>(c) >= 0x20) out += c;
    }
  }
  return out;
}

}  // namespace velmora::core
