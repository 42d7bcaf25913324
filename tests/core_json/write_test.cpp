/*
 * Fixes the exact text the JSON writer puts out: float layout, escapes, indentation and key order.
 * One shared set of values then ties the helpers that measure text to the writer, whose real
 * output length is the yardstick for them. The closing test parses written text again and compares
 * the two by writing both once more.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/json/float_text.hpp"
#include "core/json/parse.hpp"
#include "core/json/write.hpp"

namespace velmora::core {
namespace {

// Plain decimals are used from 0.00001 up to just below 1e16, and an exponent without a plus sign
// outside that range: 1e15 is written out in full, while 1e16 keeps its short form. A whole number
// in plain form ends in ".0", so that it reads back as a double and not as an integer. NaN and the
// infinities get names here that are not JSON.
TEST(JsonFloatText, LaysOutTheShortestDigits) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {-1.0, "-1.0"},
      {3.5, "3.5"},
      {1920.0, "1920.0"},
      {0.1, "0.1"},
      {0.30000000000000004, "0.30000000000000004"},
      {123456789012345.6, "123456789012345.6"},
      {1e15, "1000000000000000.0"},
      {9007199254740992.0, "9007199254740992.0"},
      {1234567890123456.8, "1234567890123456.8"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {1e21, "1e21"},
      {123456789012345680000.0, "1.2345678901234568e20"},
      {0.001, "0.001"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.0000123, "0.0000123"},
      {0.000001, "1e-6"},
      {1.23e-6, "1.23e-6"},
      {1.5e-7, "1.5e-7"},
      {-2.5e-10, "-2.5e-10"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(json_float_text(c.value).view(), c.text);
  }
}

TEST(WriteJson, WritesNumbersAndNonFiniteFloatsAsNull) {
  EXPECT_EQ(write_json(Json::array({1, -2, 2.0, 18446744073709551615u, INT64_MIN})),
            "[1,-2,2.0,18446744073709551615,-9223372036854775808]");
  // JSON has no such numbers, so the writer replaces them and does not use the names
  // json_float_text gives. HUGE_VAL is positive infinity, so its negation covers the other sign.
  EXPECT_EQ(write_json(Json::array({std::nan(""), std::numeric_limits<double>::infinity(), -HUGE_VAL})),
            "[null,null,null]");
}

TEST(WriteJson, EscapesOnlyWhatMustBeEscaped) {
  const std::string text = "q\" b\\ n\n r\r t\t b\b f\f \x01\x1f\x7f / caf\xC3\xA9 \xF0\x9F\x98\x80";
  const std::string expected = R"("q\" b\\ n\n r\r t\t b\b f\f \u0001\u001f)" "\x7f" R"( / caf)" "\xC3\xA9 \xF0\x9F\x98\x80\"";
  EXPECT_EQ(write_json(text), expected);
  EXPECT_EQ(write_json(Json::object({{"k\"ey\n", 1}})), R"({"k\"ey\n":1})");
  // The explicit length is needed because a C string would end at the zero byte and give an empty
  // string.
  EXPECT_EQ(write_json(std::string("\0", 1)), R"("\u0000")");
}

// Empty arrays and objects stay on one line at any depth, and no newline follows the last bracket.
TEST(WriteJson, PrettyLayoutIndentsByTwoSpaces) {
  const Json value = parse_json(R"({"a":1,"b":[1,[]],"c":{},"d":{"e":null,"f":[{}]}})").value();
  EXPECT_EQ(write_json(value, JsonStyle::Pretty),
            "{\n"
            "  \"a\": 1,\n"
            "  \"b\": [\n"
            "    1,\n"
            "    []\n"
            "  ],\n"
            "  \"c\": {},\n"
            "  \"d\": {\n"
            "    \"e\": null,\n"
            "    \"f\": [\n"
            "      {}\n"
            "    ]\n"
            "  }\n"
            "}");
  EXPECT_EQ(write_json(Json::array(), JsonStyle::Pretty), "[]");
  EXPECT_EQ(write_json(Json("x"), JsonStyle::Pretty), "\"x\"");
}

// Byte order puts the empty key first, "B" (0x42) before "a" (0x61), and the accented key (first
// byte 0xC3) last. Objects inside arrays are sorted as well. The final check shows that without
// the option the keys stay in stored order.
TEST(WriteJson, AscendingOrderSortsKeysByBytesAtEveryLevel) {
  const Json value = parse_json(R"({"b":1,"\u00e9":0,"a":{"d":1,"c":2},"B":[{"z":1,"y":2}],"":3})").value();
  EXPECT_EQ(write_json(value, JsonStyle::Compact, KeyOrder::Ascending),
            "{\"\":3,\"B\":[{\"y\":2,\"z\":1}],\"a\":{\"c\":2,\"d\":1},\"b\":1,\"\xC3\xA9\":0}");
  EXPECT_EQ(write_json(value), "{\"b\":1,\"\xC3\xA9\":0,\"a\":{\"d\":1,\"c\":2},\"B\":[{\"z\":1,\"y\":2}],\"\":3}");
}

// Values of every kind, nested and escaped.
std::vector<Json> value_corpus() {
  // The zero byte is added as a separate string, since a literal passed as a C string would be cut
  // there.
  return {
      Json(),
      Json(true),
      Json(-0.0),
      Json(1e300),
      Json(std::nan("")),
      Json(18446744073709551615u),
      Json(""),
      Json("tab\t quote\" nul" + std::string(1, '\0') + " \x7f caf\xC3\xA9"),
      Json::array(),
      Json::object(),
      parse_json(R"([[],{},[[{}]],{"a":{"b":{"c":[1,2.5,"x"]}}}])").value(),
      parse_json(R"({"z":1,"a":[{"y":null,"b":"\u0001\u20ac"}],"m":{},"\u00e9":[true,false]})").value(),
  };
}

TEST(JsonByteCount, MatchesTheWrittenLengthInEveryStyle) {
  for (const auto& value : value_corpus()) {
    for (const auto style : {JsonStyle::Compact, JsonStyle::Pretty}) {
      for (const auto order : {KeyOrder::AsStored, KeyOrder::Ascending}) {
        const std::string text = write_json(value, style, order);
        SCOPED_TRACE(text);
        EXPECT_EQ(json_byte_count(value, style, order), text.size());
      }
    }
  }
}

TEST(JsonTextAtMost, AnswersForTheWrittenLength) {
  for (const auto& value : value_corpus()) {
    const std::size_t length = write_json(value).size();
    SCOPED_TRACE(write_json(value));
    // The limit is inclusive: the exact length passes and one byte less fails. Every value in the
    // set writes at least two bytes, so subtracting one cannot wrap around.
    EXPECT_TRUE(json_text_at_most(value, length));
    EXPECT_FALSE(json_text_at_most(value, length - 1));
  }
  // Values far past the limit are refused, whatever their shape.
  EXPECT_FALSE(json_text_at_most(Json::array_t(1'000'000, Json(1)), 100));
  // The long text stands once as a value and once as a key, because both count towards the length.
  EXPECT_FALSE(json_text_at_most(Json::object({{"text", std::string(1'000'000, 'x')}}), 4096));
  EXPECT_FALSE(json_text_at_most(Json::object({{std::string(1'000'000, 'k'), 1}}), 4096));
}

// Nothing is cleared and no separator is added between the appended values.
TEST(WriteJson, AppendsToAnExistingBuffer) {
  std::string buffer = "data: ";
  append_json(buffer, Json::array({1, "a"}));
  append_json(buffer, Json::object({{"k", 2}}), JsonStyle::Pretty);
  EXPECT_EQ(buffer, "data: [1,\"a\"]{\n  \"k\": 2\n}");
}

TEST(WriteJson, ParsingTheTextGivesBackTheSameValue) {
  const char* texts[] = {
      R"({"a":[1,-1,0.1,1e-7,1.2345678901234568e20,18446744073709551615,-9223372036854775808],"b":"\u0000\u00e9\ud83d\ude00"})",
      R"([[[]],{},"",{"":{"":null}},-0.0,5e-324,1.7976931348623157e308])",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const Json value = parse_json(text).value();
    for (const auto style : {JsonStyle::Compact, JsonStyle::Pretty}) {
      const std::string written = write_json(value, style);
      const auto again = parse_json(written);
      ASSERT_TRUE(again.has_value()) << again.error();
      // Comparing texts is stricter than comparing values, since the library holds 1 equal to 1.0
      // and -0.0 equal to 0.0, while their texts differ.
      EXPECT_EQ(write_json(*again), write_json(value));
    }
  }
}

}  // namespace
}  // namespace velmora::core
