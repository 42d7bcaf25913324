#pragma once
// Typed writing: encode_json(value) gives the Json the reader accepts back.
// Records come out as objects in table order; enums as their names; NaN and
// the infinities as null.
#include <charconv>
#include <cmath>
#include <cstddef>
#include <string>
#include <utility>

#include "core/json/codec_traits.hpp"
#include "core/json/write.hpp"

namespace velmora::core {
namespace json_detail {

template <class T>
Json encode_value(const T& value);

// A float is written with its own shortest digits (0.1f as 0.1, not as the
// double nearest to it).
inline double widen_float(float value) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  double wide = value;
  std::from_chars(text, end, wide);
  return wide;
}

// Appends to a Json object's storage directly: record keys are unique by
// construction, so the search a keyed insert does is not needed.
inline void append_member(Json::object_t& object, std::string_view key, Json value) {
  static_cast<Json::object_t::Container&>(object).emplace_back(std::string(key), std::move(value));
}

template <std::size_t I, class T>
void encode_field(const T& record, Json::object_t& object) {
  check_field<T, I>();
  constexpr auto field = std::get<I>(JsonRecord<T>::fields);
  const auto& member = record.*(field.member);
  if constexpr (has_option(field.options, FieldOption::SkipIfAbsent)) {
    if (!member) return;
  }
  if constexpr (has_option(field.options, FieldOption::SkipIfEmpty)) {
    if (member.empty()) return;
  }
  append_member(object, field.key, encode_value(member));
}

template <class T>
Json encode_record(const T& record) {
  static_assert(record_table_is_valid<T>());
  Json out = Json::object();
  auto& object = out.get_ref<Json::object_t&>();
  object.reserve(field_count<T>);
  [&]<std::size_t... I>(std::index_sequence<I...>) { (encode_field<I>(record, object), ...); }(
      std::make_index_sequence<field_count<T>>{});
  return out;
}

template <class E>
Json encode_enum(E value) {
  for (const auto& variant : JsonEnum<E>::variants)
    if (variant.value == value) return std::string(variant.name);
  return nullptr;  // a value outside the table has no name to write
}

template <class T>
Json encode_value(const T& value) {
  if constexpr (HasCodec<T>) {
    return JsonCodec<T>::encode(value);
  } else if constexpr (std::same_as<T, bool>) {
    return value;
  } else if constexpr (JsonInteger<T>) {
    if constexpr (std::is_signed_v<T>)
      return static_cast<std::int64_t>(value);
    else
      return static_cast<std::uint64_t>(value);
  } else if constexpr (std::same_as<T, float> || std::same_as<T, double>) {
    if (!std::isfinite(value)) return nullptr;
    if constexpr (std::same_as<T, float>)
      return widen_float(value);
    else
      return value;
  } else if constexpr (std::same_as<T, std::string> || std::same_as<T, Json>) {
    return value;
  } else if constexpr (is_optional<T>) {
    return value ? encode_value(*value) : Json();
  } else if constexpr (is_vector<T>) {
    Json::array_t items;
    items.reserve(value.size());
    for (const auto& item : value) items.push_back(encode_value(item));
    return Json(std::move(items));
  } else if constexpr (StringKeyedMap<T>) {
    Json out = Json::object();
    auto& object = out.get_ref<Json::object_t&>();
    object.reserve(value.size());
    for (const auto& [key, item] : value) append_member(object, key, encode_value(item));
    return out;
  } else if constexpr (JsonRecordType<T>) {
    return encode_record(value);
  } else if constexpr (JsonEnumType<T>) {
    return encode_enum(value);
  } else {
    static_assert(always_false<T>, "no JSON form for this type: give it a JsonRecord, JsonEnum or JsonCodec");
  }
}

}  // namespace json_detail

template <class T>
Json encode_json(const T& value) {
  return json_detail::encode_value(value);
}

template <class T>
std::string encode_json_text(const T& value, JsonStyle style = JsonStyle::Compact) {
  return write_json(encode_json(value), style);
}

}  // namespace velmora::core
