/*
 * Writes records as JSON text and compares it character by character, then decodes what was
 * written and expects the same record back. The exact texts pin down key order, skipped keys and
 * number formatting. The round trip goes through a Json value and through both text styles.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "test_records.hpp"

namespace velmora::core {
namespace {

using json_test::Args;
using json_test::Browser;
using json_test::Everything;
using json_test::Point;
using json_test::Tier;

TEST(EncodeJson, WritesFieldsInTableOrderWithNullForAbsent) {
  EXPECT_EQ(encode_json_text(Point{-4, std::nullopt}), R"({"x":-4,"label":null})");
  EXPECT_EQ(encode_json_text(Point{4, "a"}), R"({"x":4,"label":"a"})");
  EXPECT_EQ(encode_json_text(Point{4, "a"}, JsonStyle::Pretty), "{\n  \"x\": 4,\n  \"label\": \"a\"\n}");
}

TEST(EncodeJson, LeavesOutKeysTheTableSaysToSkip) {
  // An empty `tags` and an absent `browser` lose their keys, but an absent `after` is written as
  // null and `limit` is written even at its default of 50.
  EXPECT_EQ(encode_json_text(Args{"q", 50, {}, std::nullopt, std::nullopt}), R"({"query":"q","limit":50,"after":null})");
  EXPECT_EQ(encode_json_text(Args{"q", 1, {"t"}, Browser::Chrome, 9}),
            R"({"query":"q","limit":1,"tags":["t"],"browser":"chrome","after":9})");
}

TEST(EncodeJson, WritesEachKindOfMember) {
  Everything value;
  value.flag = true;
  value.i8 = -8;
  value.u16 = 65535;
  value.i64 = std::numeric_limits<std::int64_t>::min();
  value.u64 = std::numeric_limits<std::uint64_t>::max();
  // JSON has no NaN, so null is written in its place.
  value.f64 = std::numeric_limits<double>::quiet_NaN();
  // The nearest float to 0.1 widens to a double of about 0.100000001, so the expected 0.1 requires
  // formatting at float precision.
  value.f32 = 0.1f;
  value.text = "\xC3\xA9";
  value.points = {{1, std::nullopt}};
  // Given as b, a but written as a, b, in the map's key order.
  value.tiers = {{"b", Tier::Team}, {"a", Tier::Free}};
  value.extra = Json::parse(R"({"z":[1.5]})");
  EXPECT_EQ(encode_json_text(value),
            R"({"flag":true,"i8":-8,"u16":65535,"i64":-9223372036854775808,"u64":18446744073709551615,)"
            R"("f64":null,"f32":0.1,"text":")" "\xC3\xA9" R"(","points":[{"x":1,"label":null}],)"
            R"("tiers":{"a":"free","b":"team"},"extra":{"z":[1.5]},"nested":null})");
}

TEST(EncodeJson, ReadingBackGivesTheSameRecord) {
  // Holds no NaN, which never equals itself and would make the comparisons fail.
  Everything value;
  value.i8 = 127;
  // 2^63 is one past the signed 64-bit maximum, so it must stay unsigned both ways.
  value.u64 = 1ull << 63;
  value.f64 = -1.5e-7;
  value.f32 = 3.25f;
  value.text = "line\nbreak \"quoted\" \x01";
  // An empty label must come back as an empty string, not as an absent one.
  value.points = {{0, ""}, {-1, "x"}};
  value.tiers = {{"k", Tier::Pro}};
  value.extra = Json::parse(R"([null,{"a":{}}])");
  value.nested = Point{5, std::nullopt};

  const auto from_value = decode_json<Everything>(encode_json(value));
  ASSERT_TRUE(from_value.has_value()) << from_value.error();
  EXPECT_EQ(*from_value, value);
  for (const auto style : {JsonStyle::Compact, JsonStyle::Pretty}) {
    const auto from_text = decode_json_text<Everything>(encode_json_text(value, style));
    ASSERT_TRUE(from_text.has_value()) << from_text.error();
    EXPECT_EQ(*from_text, value);
  }
}

}  // namespace
}  // namespace velmora::core
