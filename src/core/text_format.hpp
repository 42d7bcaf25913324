#pragma once
// Text templates for fixed texts with values in them: "{}" takes the next
// argument, "{N}" argument N (0-based), so one literal can repeat a value.
// Arguments are texts or integers (in decimal; hex_digits for hexadecimal).
// The toolchain's standard library has no std::format yet; this covers what
// the callers need and no more.
#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::core {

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

// The items with `separator` between them.
std::string join_texts(const std::vector<std::string>& items, std::string_view separator);

}  // namespace velmora::core
