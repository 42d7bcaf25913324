/*
 * Defines sample structs and enums for the JSON tests and tells the converter how each maps to
 * JSON. The plain types sit in json_test, while the JsonRecord and JsonEnum specialisations follow
 * in velmora::core, the namespace of the templates they specialise. A description pairs each key
 * with a member pointer, or each word with an enumerator, so a change to a type usually needs one
 * in its description too.
 */
#pragma once
// Record and enum types shared by the JSON tests.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"

namespace velmora::core::json_test {

// The defaulted comparison looks at label as an optional, so an absent label differs from an empty
// one.
struct Point {
  std::int32_t x = 0;
  std::optional<std::string> label;
  bool operator==(const Point&) const = default;
};

enum class Browser { Chrome, Edge };
enum class Tier { Free, Pro, Team };
enum class Single { Only };

// A command's arguments: a required key, defaults, null as absent.
struct Args {
  std::string query;
  std::uint32_t limit = 50;
  std::vector<std::string> tags;
  std::optional<Browser> browser;
  std::optional<std::int64_t> after;
  bool operator==(const Args&) const = default;
};

struct Strict {
  int a = 0;
  int b = 0;
};

struct OneField {
  bool on = false;
};

// Covers narrow and wide integers, both float widths, a list of records, a map to an enum,
// free-form JSON and an optional record. Comparison includes the floating-point members, so a
// value holding NaN does not equal its own copy.
struct Everything {
  bool flag = false;
  std::int8_t i8 = 0;
  std::uint16_t u16 = 0;
  std::int64_t i64 = 0;
  std::uint64_t u64 = 0;
  double f64 = 0;
  float f32 = 0;
  std::string text;
  std::vector<Point> points;
  std::map<std::string, Tier> tiers;
  Json extra;
  std::optional<Point> nested;
  bool operator==(const Everything&) const = default;
};

}  // namespace velmora::core::json_test

namespace velmora::core {

template <>
struct JsonRecord<json_test::Point> {
  static constexpr std::string_view name = "Point";
  // A tuple and not an array, because the member pointers have different types.
  static constexpr auto fields = std::tuple{field("x", &json_test::Point::x), field("label", &json_test::Point::label)};
};

template <>
struct JsonEnum<json_test::Browser> {
  static constexpr JsonVariant<json_test::Browser> variants[] = {{json_test::Browser::Chrome, "chrome"},
                                                                 {json_test::Browser::Edge, "edge"}};
};

template <>
struct JsonEnum<json_test::Tier> {
  static constexpr JsonVariant<json_test::Tier> variants[] = {
      {json_test::Tier::Free, "free"}, {json_test::Tier::Pro, "pro"}, {json_test::Tier::Team, "team"}};
};

template <>
struct JsonEnum<json_test::Single> {
  static constexpr JsonVariant<json_test::Single> variants[] = {{json_test::Single::Only, "only"}};
};

template <>
struct JsonRecord<json_test::Args> {
  using Args = json_test::Args;
  static constexpr std::string_view name = "Args";
  // Flags combine with a bitwise or. Both browser and after are optional, but just browser carries
  // skip_if_absent, so the two cover an absent value with and without that flag.
  static constexpr auto fields = std::tuple{
      field("query", &Args::query),
      field("limit", &Args::limit, default_if_missing | null_as_absent),
      field("tags", &Args::tags, default_if_missing | skip_if_empty),
      field("browser", &Args::browser, skip_if_absent),
      field("after", &Args::after),
  };
};

template <>
struct JsonRecord<json_test::Strict> {
  static constexpr std::string_view name = "Strict";
  static constexpr auto fields = std::tuple{field("a", &json_test::Strict::a), field("b", &json_test::Strict::b)};
  // The setting is made per record: Point, Args and Everything do not declare it.
  static constexpr bool deny_unknown_fields = true;
};

template <>
struct JsonRecord<json_test::OneField> {
  static constexpr std::string_view name = "OneField";
  static constexpr auto fields = std::tuple{field("on", &json_test::OneField::on)};
  static constexpr bool deny_unknown_fields = true;
};

template <>
struct JsonRecord<json_test::Everything> {
  using E = json_test::Everything;
  static constexpr std::string_view name = "Everything";
  // A member without an entry here is unknown to the converter, so a field added to the struct
  // needs one as well.
  static constexpr auto fields = std::tuple{
      field("flag", &E::flag),     field("i8", &E::i8),         field("u16", &E::u16),       field("i64", &E::i64),
      field("u64", &E::u64),       field("f64", &E::f64),       field("f32", &E::f32),       field("text", &E::text),
      field("points", &E::points), field("tiers", &E::tiers),   field("extra", &E::extra),   field("nested", &E::nested),
  };
};

}  // namespace velmora::core
