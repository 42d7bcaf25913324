/*
 * Reduces text from the browser extension to bounded values that can be compared or kept. The
 * functions hold no state and may be called in any order; bad input gives an empty optional, false
 * or 0. The version check puts both versions through the same parser and compares number lists, so
 * 1.10.0 ranks above 1.9.0, which a plain text comparison would get wrong.
 */
#include "sources/bridge_values.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "core/url.hpp"

namespace velmora::sources {
namespace {

constexpr std::size_t kShortestIdentifier = 8;
constexpr std::size_t kLongestIdentifier = 160;
constexpr std::size_t kVersionPieces = 4;

bool is_identifier_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

std::uint64_t leading_number(std::string_view piece) {
  std::uint64_t value = 0;
  for (const char c : piece) {
    if (c < '0' || c > '9') break;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, because unsigned arithmetic would wrap silently. With value
    // 1844674407370955161 a next digit of 5 still fits and gives UINT64_MAX, while a 6 makes the
    // whole piece 0.
    if (value > (UINT64_MAX - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::optional<std::string> is_safe_identifier(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const std::string_view trimmed = core::trim_unicode(*value);
  if (trimmed.size() < kShortestIdentifier || trimmed.size() > kLongestIdentifier) return std::nullopt;
  if (!std::ranges::all_of(trimmed, is_identifier_byte)) return std::nullopt;
  return std::string(trimmed);
}

bool is_http_scheme(std::string_view text) {
  const auto url = core::parse_url(text);
  return url && (url->scheme == "http" || url->scheme == "https");
}

std::vector<std::uint64_t> parse_version_parts(std::string_view text) {
  std::vector<std::uint64_t> parts;
  std::size_t start = 0;
  // At least one part is pushed, so empty text gives {0}. "1..2-beta" gives {1, 0, 2}, and a fifth
  // piece is never read.
  while (parts.size() < kVersionPieces) {
    const std::size_t dot = text.find('.', start);
    parts.push_back(leading_number(text.substr(start, dot == std::string_view::npos ? text.npos : dot - start)));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

bool extension_version_is_outdated(std::string_view version) {
  std::vector<std::uint64_t> given = parse_version_parts(version);
  std::vector<std::uint64_t> required = parse_version_parts(kOldestExtensionVersion);
  const std::size_t length = std::max(given.size(), required.size());
  // Vector comparison ranks a shorter list below a longer one with the same start. Without the
  // padding, "1.1" as {1, 1} would count as older than {1, 1, 0}.
  given.resize(length, 0);
  required.resize(length, 0);
  return given < required;
}

std::string truncate_chars(std::string_view text, std::size_t limit) {
  return std::string(core::take_scalars(text, limit));
}

std::optional<std::string> truncate_optional_chars(const std::optional<std::string>& text, std::size_t limit) {
  if (!text) return std::nullopt;
  return truncate_chars(*text, limit);
}

}  // namespace velmora::sources
