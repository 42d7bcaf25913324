#include "cloud/json_fields.hpp"

namespace velmora::cloud {

core::Result<std::optional<std::string>> optional_text_member(const core::Json& object, std::string_view key) {
  const core::Json* value = core::json_find(object, key);
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return core::fail("member " + std::string(key) + " is not a text");
  return std::optional<std::string>(value->get<std::string>());
}

}  // namespace velmora::cloud
