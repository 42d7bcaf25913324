#pragma once
// Message templates of this folder: "{}" takes the next argument in its plain
// form (text, or a number in decimal), "{:08X}" the next as eight upper-case
// hexadecimal digits of its low 32 bits. (The standard library here has no
// std::format yet.)
#include <concepts>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::drop {

struct FormatArg {
  std::string text;
  std::optional<std::uint64_t> bits;

  FormatArg(std::string_view value) : text(value) {}
  FormatArg(const std::string& value) : text(value) {}
  FormatArg(const char* value) : text(value) {}
  template <std::integral T>
  FormatArg(T value) : text(std::to_string(value)), bits(static_cast<std::uint64_t>(value)) {}
};

inline std::string format_text(std::string_view pattern, std::initializer_list<FormatArg> args) {
  std::string out;
  auto next = args.begin();
  for (std::size_t i = 0; i < pattern.size();) {
    if (pattern.substr(i).starts_with("{}") && next != args.end()) {
      out += (next++)->text;
      i += 2;
    } else if (pattern.substr(i).starts_with("{:08X}") && next != args.end()) {
      char hex[9];
      std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>((next++)->bits.value_or(0) & 0xFFFFFFFFu));
      out += hex;
      i += 6;
    } else {
      out += pattern[i++];
    }
  }
  return out;
}

template <class... A>
std::string format_text(std::string_view pattern, const A&... args) {
  return format_text(pattern, {FormatArg(args)...});
}

inline std::string join_texts(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

}  // namespace velmora::drop
