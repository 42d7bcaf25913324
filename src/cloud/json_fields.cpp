/*
 * Reads single members of a JSON object; a wrongly typed text is reported as a failure, while a
 * wrongly typed integer is treated like a missing one.
 */
#include "cloud/json_fields.hpp"

#include <limits>

namespace velmora::cloud {

core::Result<std::optional<std::string>> optional_text_member(const core::Json& object, std::string_view key) {
  const core::Json* value = core::json_find(object, key);
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return core::fail("member " + std::string(key) + " is not a text");
  return std::optional<std::string>(value->get<std::string>());
}

std::optional<std::int64_t> i64_member(const core::Json& object, std::string_view key) {
  const core::Json* value = core::json_find(object, key);
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  if (!value->is_number_unsigned()) return value->get<std::int64_t>();
  // A larger value would not fit the cast below: 9223372036854775807 is returned,
  // 9223372036854775808 gives nothing.
  if (value->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(value->get<std::uint64_t>());
}

}  // namespace velmora::cloud
