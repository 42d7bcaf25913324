#pragma once
// Text templates for the byte-fixed parts the writers produce: "{}" takes the
// next argument, "{N}" argument N (0-based), so one literal can repeat a
// value. Arguments are texts or integers. The toolchain's standard library
// has no std::format yet; this covers what the writers need and no more.
#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velmora::chat_files {

std::string substitute_text(std::string_view pattern, std::span<const std::string> args);

inline std::string format_arg(std::string_view text) { return std::string(text); }
inline std::string format_arg(const char* text) { return std::string(text); }
inline std::string format_arg(const std::string& text) { return text; }
template <std::integral T>
std::string format_arg(T value) {
  return std::to_string(value);
}

template <class... Args>
std::string format_text(std::string_view pattern, const Args&... args) {
  const std::string texts[] = {format_arg(args)..., std::string()};
  return substitute_text(pattern, std::span<const std::string>(texts, sizeof...(Args)));
}

// `value` as `digits` upper-case hexadecimal digits with leading zeros.
std::string hex_digits(std::uint32_t value, int digits);

// The UTF-8 text as UTF-16BE code units in upper-case hexadecimal (the form
// of PDF text strings and ToUnicode entries); bytes that are not UTF-8 read
// as U+FFFD.
std::string utf16be_hex(std::string_view utf8);

}  // namespace velmora::chat_files
