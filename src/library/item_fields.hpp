#pragma once
// Small readers of item and folder JSON and the argument clean-ups that every
// folder and batch operation applies. "Trimmed" always means Unicode white
// space removed at both ends.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/text_case.hpp"

namespace velmora::library {

inline constexpr std::string_view kDefaultLibraryId = "default";

// The trimmed text of `key` when `value` is an object whose `key` is a string
// that is not blank after trimming.
std::optional<std::string> trimmed_string_field(const core::Json& value, std::string_view key);

// The trimmed text of the first of `keys` that has one ("path", else "url").
std::optional<std::string> first_trimmed_string_field(const core::Json& value, std::initializer_list<std::string_view> keys);

// The value of `key` when it is a JSON integer that fits a signed 64-bit
// integer; floats, strings and everything else read as nothing.
std::optional<std::int64_t> integer_field(const core::Json& value, std::string_view key);

// The value of `key` as a double when it is any JSON number.
std::optional<double> number_field(const core::Json& value, std::string_view key);

// The string value of `key`, untrimmed, when it is a string.
std::optional<std::string_view> string_field(const core::Json& value, std::string_view key);

// Absent stays absent; trimmed; blank or exactly "all" becomes absent.
std::optional<std::string> normalize_optional_folder_id(const std::optional<std::string>& folder_id);

// Trimmed, blank ones and later repeats dropped, first-seen order kept.
std::vector<std::string> normalize_id_list(const std::vector<std::string>& ids);

// The trimmed id, or "default" when absent or blank.
std::string library_id_or_default(const std::optional<std::string>& library_id);

// Full Unicode lower-casing (not only ASCII): the one rule in core.
using core::unicode_lower;

}  // namespace velmora::library
