#pragma once
// The words a record or enum type uses to say how it looks in JSON. One table
// per type, next to the type; decode_json / encode_json do the rest.
//
//   struct Point { std::int32_t x = 0; std::optional<std::string> label; };
//   template <> struct core::JsonRecord<Point> {
//     static constexpr std::string_view name = "Point";   // "expected struct Point"
//     static constexpr auto fields = std::tuple{
//         core::field("x", &Point::x),
//         core::field("label", &Point::label, core::skip_if_absent)};
//     static constexpr bool deny_unknown_fields = false;  // may be left out
//   };
//
//   enum class Browser { Chrome, Edge };
//   template <> struct core::JsonEnum<Browser> {
//     static constexpr core::JsonVariant<Browser> variants[] = {
//         {Browser::Chrome, "chrome"}, {Browser::Edge, "edge"}};
//   };
#include <cstdint>
#include <string_view>
#include <tuple>

namespace velmora::core {

enum class FieldOption : std::uint8_t {
  None = 0,
  // Reading: a missing key keeps the member's default (its initializer, or a
  // value-initialized member). Without it only std::optional members may be missing.
  DefaultIfMissing = 1,
  // Reading: null counts as missing too. std::optional members always read
  // null as absent; others need DefaultIfMissing with it.
  NullAsAbsent = 2,
  // Writing: leave the key out when a std::optional member is empty (otherwise null).
  SkipIfAbsent = 4,
  // Writing: leave the key out when a string, list or map member is empty.
  SkipIfEmpty = 8,
};

constexpr FieldOption operator|(FieldOption a, FieldOption b) {
  return static_cast<FieldOption>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
constexpr bool has_option(FieldOption set, FieldOption one) {
  return (static_cast<std::uint8_t>(set) & static_cast<std::uint8_t>(one)) != 0;
}

inline constexpr FieldOption default_if_missing = FieldOption::DefaultIfMissing;
inline constexpr FieldOption null_as_absent = FieldOption::NullAsAbsent;
inline constexpr FieldOption skip_if_absent = FieldOption::SkipIfAbsent;
inline constexpr FieldOption skip_if_empty = FieldOption::SkipIfEmpty;

template <class Record, class Member>
struct JsonField {
  using record_type = Record;
  using member_type = Member;
  std::string_view key;
  Member Record::*member;
  FieldOption options;
};

template <class Record, class Member>
constexpr JsonField<Record, Member> field(std::string_view key, Member Record::*member,
                                          FieldOption options = FieldOption::None) {
  return {key, member, options};
}

// Specialise with `name`, `fields` (a std::tuple of field(...)) and optionally
// `deny_unknown_fields`. A record reads from an object by key, or from an
// array holding its fields in table order; it writes as an object in table order.
template <class T>
struct JsonRecord;

template <class E>
struct JsonVariant {
  E value;
  std::string_view name;
};

// Specialise with `variants`, an array of JsonVariant: the enum reads and
// writes as the variant's name.
template <class E>
struct JsonEnum;

template <class T>
concept JsonRecordType = requires {
  JsonRecord<T>::name;
  JsonRecord<T>::fields;
};

template <class E>
concept JsonEnumType = requires { JsonEnum<E>::variants; };

}  // namespace velmora::core
