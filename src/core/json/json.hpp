#pragma once
// The JSON value type used everywhere: objects keep their insertion order, so
// records written field by field come out in the order they were declared.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora::core {
using Json = nlohmann::ordered_json;

// The member `key` of an object, or nullptr when `object` is not an object or
// has no such key. Never throws.
const Json* json_find(const Json& object, std::string_view key);

// The member `key` when it is a string, else nullptr. Never throws.
const std::string* json_find_string(const Json& object, std::string_view key);
}  // namespace velmora::core
