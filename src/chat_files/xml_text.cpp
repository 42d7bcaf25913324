#include "chat_files/xml_text.hpp"


#include "core/clock.hpp"
#include "core/json/utf8.hpp"

namespace velmora::chat_files {

std::string escape_xml_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      char32_t scalar = 0;
      const std::size_t length = core::json_detail::decode_utf8(text, i, scalar);
      if (length == 0) {
        ++i;
        continue;
      }
      if (scalar != 0xFFFE && scalar != 0xFFFF) out.append(text.substr(i, length));
      i += length;
      continue;
    }
    ++i;
    switch (c) {
      case '"': out += "&quot;"; break;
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

std::string rfc3339_utc(std::int64_t unix_millis) {
  return unix_millis % 1000 == 0 ? core::format_rfc3339_utc_seconds(unix_millis) : core::format_rfc3339_utc(unix_millis);
}

}  // namespace velmora::chat_files
