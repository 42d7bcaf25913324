#include "rhino/json_fields.hpp"

#include <algorithm>
#include <cctype>

#include "core/text.hpp"

namespace velmora::rhino {

namespace {
bool listed(std::initializer_list<std::string_view> keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}
}  // namespace

core::Result<void> check_record_keys(const core::Json& value, std::string_view record,
                                     std::initializer_list<std::string_view> required,
                                     std::initializer_list<std::string_view> optional) {
  if (!value.is_object()) return core::fail("invalid type: expected struct " + std::string(record));
  for (const auto& [key, _] : value.items()) {
    if (!listed(required, key) && !listed(optional, key)) {
      return core::fail("unknown field `" + key + "` in " + std::string(record));
    }
  }
  for (const auto key : required) {
    if (!value.contains(key)) return core::fail("missing field `" + std::string(key) + "` in " + std::string(record));
  }
  return {};
}

bool is_lower_hex(std::string_view text, std::size_t length) {
  return text.size() == length &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool is_hex_text(std::string_view text, std::size_t length) {
  return text.size() == length &&
         std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

core::Result<std::string> text_field(const core::Json& object, std::string_view key, std::string_view record) {
  const auto* value = core::json_find(object, key);
  if (!value || !value->is_string()) {
    return core::fail("invalid type for `" + std::string(key) + "` in " + std::string(record) + ": expected a string");
  }
  return value->get<std::string>();
}

core::Result<std::uint64_t> unsigned_field(const core::Json& object, std::string_view key, std::string_view record,
                                           std::uint64_t max) {
  const auto* value = core::json_find(object, key);
  const bool whole = value && (value->is_number_unsigned() || (value->is_number_integer() && value->get<std::int64_t>() >= 0));
  if (!whole || value->get<std::uint64_t>() > max) {
    return core::fail("invalid value for `" + std::string(key) + "` in " + std::string(record) +
                      ": expected an unsigned integer");
  }
  return value->get<std::uint64_t>();
}

std::optional<std::set<std::string>> object_id_set(const core::Json& objects) {
  if (!objects.is_array() || objects.empty()) return std::nullopt;
  std::set<std::string> ids;
  for (const core::Json& entry : objects) {
    const core::Json* id = entry.is_object() ? core::json_find(entry, "id") : nullptr;
    if (id == nullptr || !id->is_string() || !ids.insert(core::ascii_lower(id->get<std::string>())).second) {
      return std::nullopt;
    }
  }
  return ids;
}

}  // namespace velmora::rhino
