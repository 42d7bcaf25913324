#pragma once
// Checks and bounds for the values the browser extension sends over the
// bridge: its own identifiers (drag and upload ids), web addresses, its
// version, and free texts such as titles. Pure functions, no state.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::sources {

// The oldest extension version the bridge still serves.
inline constexpr std::string_view kOldestExtensionVersion = "1.1.0";

// The text trimmed of Unicode white space when it is 8 to 160 bytes of ASCII
// letters, digits, "-", "." and "_"; nothing otherwise.
std::optional<std::string> is_safe_identifier(const std::optional<std::string>& value);

// An absolute URL whose scheme is http or https (in any letter case).
bool is_http_scheme(std::string_view text);

// Up to four dot-separated numbers: each piece's leading ASCII digits, 0 when
// it has none or they do not fit in 64 bits.
std::vector<std::uint64_t> parse_version_parts(std::string_view text);

// The version compares below kOldestExtensionVersion (missing parts are 0).
bool extension_version_is_outdated(std::string_view version);

// The first `limit` characters (Unicode scalar values) of `text`.
std::string truncate_chars(std::string_view text, std::size_t limit);
std::optional<std::string> truncate_optional_chars(const std::optional<std::string>& text, std::size_t limit);

}  // namespace velmora::sources
