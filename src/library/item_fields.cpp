/*
 * Reads typed members out of JSON and normalizes ids given by callers. A missing member and one of
 * the wrong type both come back as an empty optional, so callers choose their own fallback and
 * need no error path. Id clean-up goes through the same Unicode trim as the trimmed readers, which
 * lets ids from a request and ids from a file be compared directly.
 */
#include "library/item_fields.hpp"


#include <unordered_set>

#include "core/text.hpp"

namespace velmora::library {

std::optional<std::string> trimmed_string_field(const core::Json& value, std::string_view key) {
  const core::Json* member = core::json_find(value, key);
  if (!member || !member->is_string()) return std::nullopt;
  const std::string_view trimmed = core::trim_unicode(member->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  // The trimmed view points into the JSON value; the copy lets the result outlive it.
  return std::string(trimmed);
}

std::optional<std::string> first_trimmed_string_field(const core::Json& value,
                                                      std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    if (auto found = trimmed_string_field(value, key)) return found;
  }
  return std::nullopt;
}

std::optional<std::int64_t> integer_field(const core::Json& value, std::string_view key) {
  const core::Json* member = core::json_find(value, key);
  if (!member) return std::nullopt;
  if (member->is_number_integer() && !member->is_number_unsigned()) return member->get<std::int64_t>();
  if (member->is_number_unsigned()) {
    const auto number = member->get<std::uint64_t>();
    // The bound is checked before the cast: 9223372036854775807 passes, one more yields nothing
    // instead of turning negative.
    if (number <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(number);
  }
  return std::nullopt;
}

std::optional<double> number_field(const core::Json& value, std::string_view key) {
  const core::Json* member = core::json_find(value, key);
  if (!member || !member->is_number()) return std::nullopt;
  return member->get<double>();
}

std::optional<std::string_view> string_field(const core::Json& value, std::string_view key) {
  const core::Json* member = core::json_find(value, key);
  if (!member || !member->is_string()) return std::nullopt;
  // The view borrows from `value`, which must stay alive and unchanged while the result is used.
  return std::string_view(member->get_ref<const std::string&>());
}

std::optional<std::string> normalize_optional_folder_id(const std::optional<std::string>& folder_id) {
  if (!folder_id) return std::nullopt;
  const std::string_view trimmed = core::trim_unicode(*folder_id);
  // The comparison is case-sensitive, so "All" remains an ordinary id.
  if (trimmed.empty() || trimmed == "all") return std::nullopt;
  return std::string(trimmed);
}

std::vector<std::string> normalize_id_list(const std::vector<std::string>& ids) {
  std::vector<std::string> normalized;
  // The views point into `ids`, not into `normalized`, and stay valid for the whole loop. {" a",
  // "b", "a", ""} becomes {"a", "b"}.
  std::unordered_set<std::string_view> seen;
  normalized.reserve(ids.size());
  for (const std::string& id : ids) {
    const std::string_view trimmed = core::trim_unicode(id);
    if (trimmed.empty() || !seen.insert(trimmed).second) continue;
    normalized.emplace_back(trimmed);
  }
  return normalized;
}

std::string library_id_or_default(const std::optional<std::string>& library_id) {
  if (!library_id) return std::string(kDefaultLibraryId);
  const std::string_view trimmed = core::trim_unicode(*library_id);
  return trimmed.empty() ? std::string(kDefaultLibraryId) : std::string(trimmed);
}

}  // namespace velmora::library
