#pragma once
// What the decoder and encoder need to know about a type: which JSON form it
// has, how errors name it, and the checks every record table must pass.
#include <array>
#include <concepts>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/record_table.hpp"
#include "core/json/token.hpp"

namespace velmora::core {

// For a type with a JSON form of its own (a path, a timestamp...):
//   template <> struct core::JsonCodec<Stamp> {
//     template <class Reader> static JsonDecoded<> decode(Reader& reader, Stamp& out);
//     static Json encode(const Stamp& value);
//   };
// `decode` uses the reader operations listed in text_reader.hpp.
template <class T>
struct JsonCodec;

namespace json_detail {

template <class T>
inline constexpr bool always_false = false;

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;

template <class T>
inline constexpr bool is_vector = false;
template <class T, class A>
inline constexpr bool is_vector<std::vector<T, A>> = true;

template <class T>
concept StringKeyedMap = requires {
  typename T::key_type;
  typename T::mapped_type;
} && std::same_as<typename T::key_type, std::string>;

template <class T>
concept HasCodec = requires(const T& value) {
  { JsonCodec<T>::encode(value) } -> std::same_as<Json>;
};

// Integers of every width; plain char is text, not a number, so it has no form.
template <class T>
concept JsonInteger = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
                      !std::same_as<T, char8_t> && !std::same_as<T, char16_t> && !std::same_as<T, char32_t> &&
                      !std::same_as<T, wchar_t>;

template <JsonInteger T>
constexpr std::string_view integer_name() {
  constexpr std::string_view kSigned[] = {"i8", "i16", "", "i32", "", "", "", "i64"};
  constexpr std::string_view kUnsigned[] = {"u8", "u16", "", "u32", "", "", "", "u64"};
  return std::is_signed_v<T> ? kSigned[sizeof(T) - 1] : kUnsigned[sizeof(T) - 1];
}

template <class T>
using RecordFields = std::remove_cvref_t<decltype(JsonRecord<T>::fields)>;

template <class T>
inline constexpr std::size_t field_count = std::tuple_size_v<RecordFields<T>>;

template <class T, std::size_t I>
using FieldMember = typename std::tuple_element_t<I, RecordFields<T>>::member_type;

template <class T>
inline constexpr auto record_keys = std::apply(
    [](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; }, JsonRecord<T>::fields);

template <class T>
constexpr bool denies_unknown_fields() {
  if constexpr (requires { JsonRecord<T>::deny_unknown_fields; })
    return JsonRecord<T>::deny_unknown_fields;
  else
    return false;
}

template <class T>
consteval bool keys_are_unique() {
  const auto& keys = record_keys<T>;
  for (std::size_t i = 0; i < keys.size(); ++i)
    for (std::size_t j = i + 1; j < keys.size(); ++j)
      if (keys[i] == keys[j]) return false;
  return true;
}

// The options of field I must make sense for its member type.
template <class T, std::size_t I>
consteval void check_field() {
  using Member = FieldMember<T, I>;
  constexpr FieldOption options = std::get<I>(JsonRecord<T>::fields).options;
  static_assert(!has_option(options, FieldOption::SkipIfAbsent) || is_optional<Member>,
                "skip_if_absent is for std::optional members");
  static_assert(!has_option(options, FieldOption::NullAsAbsent) || is_optional<Member> ||
                    has_option(options, FieldOption::DefaultIfMissing),
                "null_as_absent on a non-optional member needs default_if_missing");
  static_assert(!has_option(options, FieldOption::SkipIfEmpty) || requires(const Member& m) { m.empty(); },
                "skip_if_empty is for strings, lists and maps");
}

template <class T>
consteval bool record_table_is_valid() {
  static_assert(keys_are_unique<T>(), "a record table names the same key twice");
  []<std::size_t... I>(std::index_sequence<I...>) { (check_field<T, I>(), ...); }(std::make_index_sequence<field_count<T>>{});
  return true;
}

template <class E>
inline constexpr std::size_t variant_count = std::size(JsonEnum<E>::variants);

template <class E>
inline constexpr auto variant_names = [] {
  std::array<std::string_view, variant_count<E>> names{};
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = JsonEnum<E>::variants[i].name;
  return names;
}();

}  // namespace json_detail
}  // namespace velmora::core
