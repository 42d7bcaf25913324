/*
 * Fills placeholders in templates, writes fixed-width hexadecimal and joins lists, each by
 * building up a fresh string; the functions share no state.
 */
#include "core/text_format.hpp"

namespace velmora::core {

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
      // Only the brace is copied and the scan goes on behind it, so "{a{}}" with the argument "x"
      // gives "{ax}".
      out += pattern[i];
      continue;
    } else {
      ++next;
    }
    // A missing argument leaves nothing in its place.
    if (index < args.size()) out += args[index];
    i = close;
  }
  return out;
}

std::string hex_digits(std::uint32_t value, int digits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out(static_cast<std::size_t>(digits), '0');
  // Filled from the right; digits that do not fit are dropped, so 0x123 in two digits gives "23".
  for (int i = digits - 1; i >= 0 && value != 0; --i, value >>= 4) out[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
  return out;
}

std::string join_texts(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

}  // namespace velmora::core
