#pragma once
// An example value of an argument's type, as the console fills its call form:
// a placeholder of each JSON type ("", 0, false), an enum's first name, a
// record's every field by key (each with its own example), a list holding one
// example element when the element is a record. An optional value is null
// unless it is a record or a list, whose fields are worth seeing. A record
// within itself is not shown again: its place holds null (an empty list).
#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "commands/path_arg.hpp"
#include "core/json/codec_traits.hpp"
#include "core/json/json.hpp"
#include "core/json/record_table.hpp"

namespace velmora::commands {
namespace example_detail {

// The records being shown, outermost first, each by the address of its tag.
using RecordPath = std::vector<const void*>;
template <class T>
inline constexpr char kRecordTag = 0;

using core::json_detail::is_optional;
using core::json_detail::StringKeyedMap;
template <class T>
inline constexpr bool is_list = core::json_detail::is_vector<T>;

// Worth showing when optional: what has fields, or holds what has them.
template <class T>
constexpr bool has_shape() {
  if constexpr (core::JsonRecordType<T>) return true;
  else if constexpr (is_list<T>) return has_shape<typename T::value_type>();
  else return false;
}

template <class T>
core::Json example(RecordPath& path) {
  using V = std::remove_cvref_t<T>;
  if constexpr (is_optional<V>) {
    if constexpr (has_shape<typename V::value_type>()) return example<typename V::value_type>(path);
    else return nullptr;
  } else if constexpr (std::same_as<V, bool>) {
    return false;
  } else if constexpr (std::is_integral_v<V>) {
    return 0;
  } else if constexpr (std::is_floating_point_v<V>) {
    return 0.0;
  } else if constexpr (std::same_as<V, std::string> || std::same_as<V, PathArg>) {
    return "";
  } else if constexpr (core::JsonEnumType<V>) {
    return std::string(core::JsonEnum<V>::variants[0].name);
  } else if constexpr (is_list<V>) {
    if constexpr (has_shape<typename V::value_type>()) {
      core::Json element = example<typename V::value_type>(path);
      return element.is_null() ? core::Json::array() : core::Json::array({std::move(element)});
    } else {
      return core::Json::array();
    }
  } else if constexpr (core::JsonRecordType<V>) {
    const void* tag = &kRecordTag<V>;
    if (std::ranges::find(path, tag) != path.end()) return nullptr;
    path.push_back(tag);
    core::Json fields = core::Json::object();
    std::apply(
        [&](const auto&... field) {
          ((fields[std::string(field.key)] =
                example<typename std::remove_cvref_t<decltype(field)>::member_type>(path)),
           ...);
        },
        core::JsonRecord<V>::fields);
    path.pop_back();
    return fields;
  } else if constexpr (StringKeyedMap<V>) {
    return core::Json::object();
  } else {
    return nullptr;  // any value, a channel, or a type with a form of its own
  }
}

}  // namespace example_detail

template <class T>
core::Json argument_example() {
  example_detail::RecordPath path;
  return example_detail::example<T>(path);
}

}  // namespace velmora::commands
