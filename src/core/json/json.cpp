/*
 * Looks up members by scanning the object's pairs in order, so cost grows with its size; the
 * pointers returned reach into the object and last only while it stays unchanged.
 */
#include "core/json/json.hpp"

#include <algorithm>

namespace velmora::core {

const Json* json_find(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto& items = object.get_ref<const Json::object_t&>();
  const auto found = std::find_if(items.begin(), items.end(), [&](const auto& item) { return item.first == key; });
  return found == items.end() ? nullptr : &found->second;
}

const std::string* json_find_string(const Json& object, std::string_view key) {
  const Json* value = json_find(object, key);
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

}  // namespace velmora::core
