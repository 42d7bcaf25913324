#include "chat_files/text_format.hpp"

#include "core/utf8.hpp"

namespace velmora::chat_files {

std::string substitute_text(std::string_view pattern, std::span<const std::string> args) {
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const auto close = pattern[i] == '{' ? pattern.find('}', i) : std::string_view::npos;
    if (close == std::string_view::npos) {
      out += pattern[i];
      continue;
    }
    const std::string_view inside = pattern.substr(i + 1, close - i - 1);
    std::size_t index = next;
    bool numbered = !inside.empty();
    for (const char c : inside) numbered = numbered && c >= '0' && c <= '9';
    if (numbered) {
      index = std::stoul(std::string(inside));
    } else if (!inside.empty()) {
      out += pattern[i];
      continue;
    } else {
      ++next;
    }
    if (index < args.size()) out += args[index];
    i = close;
  }
  return out;
}

std::string hex_digits(std::uint32_t value, int digits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0 && value != 0; --i, value >>= 4) out[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
  return out;
}

std::string utf16be_hex(std::string_view utf8) {
  std::string hex;
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t c = 0;
    i += core::decode_scalar_lossy(utf8, i, c);
    if (c >= 0x10000) {
      hex += hex_digits(0xD800 + ((c - 0x10000) >> 10), 4) + hex_digits(0xDC00 + ((c - 0x10000) & 0x3FF), 4);
    } else {
      hex += hex_digits(c, 4);
    }
  }
  return hex;
}

}  // namespace velmora::chat_files
