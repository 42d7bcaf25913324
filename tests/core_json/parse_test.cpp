/*
 * Checks the JSON reader from both sides: the exact message and position for refused text, and the
 * value that accepted text becomes. Refusals compare whole error strings, so wording and counting
 * are both fixed by these tests. Number tests separate integers from doubles, and the rounding and
 * round-trip tests compare bit patterns, because plain equality takes -0.0 for 0.0. The round trip
 * sends one value through the writer, the parser and the typed decoder. The last test covers the
 * lookup helper, which answers with a pointer.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/json/parse.hpp"
#include "core/json/record.hpp"
#include "core/json/write.hpp"

namespace velmora::core {
namespace {

struct ParseErrorCase {
  std::string text;
  std::string error;
};

// Lines count from 1 and columns count bytes. Text that ends early reports the last byte read, so
// empty text gives column 0 and three spaces give column 3, while a newline moves to the next line
// at column 0. A repeated key is reported at the byte just before its colon: column 10 in the
// compact case, 11 when a space comes between. Invalid UTF-8 is reported at the closing quote, and
// an exponent that grows too large at the digit that overflows it, column 14, not at the end of
// the number.
TEST(ParseJson, RefusesWithFixedTextAndPosition) {
  const ParseErrorCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"123x", "trailing characters at line 1 column 4"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{1", "key must be a string at line 1 column 2"},
      {"{\"a\" 1", "expected `:` at line 1 column 6"},
      {"{\"a\":1 1", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,\n 2,\n x]", "expected value at line 3 column 2"},
      {"00", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"+1", "expected value at line 1 column 1"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.a", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1e309", "number out of range at line 1 column 5"},
      {"100e777777777777777777777777777", "number out of range at line 1 column 14"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\uD83C\\uFFFF\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\n\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\x1F\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
      {"\"\xFF\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 4"},
      {"{\"a\":1,\"a\":2}", "duplicate field `a` at line 1 column 10"},
      {"{\"a\":1,\"a\" :2}", "duplicate field `a` at line 1 column 11"},
      {"[{\"b\":[],\n\"b\":1}]", "duplicate field `b` at line 2 column 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_json(c.text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error(), c.error);
  }
}

TEST(ParseJson, FindsARepeatedKeyInALargeObject) {
  std::string text = "{";
  for (int i = 0; i < 40; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // The same forty members with the last comma replaced by the closing brace. Accepting this first
  // shows that the later refusal comes from the repeated key alone.
  const std::string valid = text.substr(0, text.size() - 1) + "}";
  text += "\"k5\":0}";
  ASSERT_TRUE(parse_json(valid).has_value());
  // The repeated key follows valid.size() - 1 bytes of members and one comma, so its closing
  // quote, the fourth byte of "k5" with quotes, is at valid.size() + 4.
  EXPECT_EQ(parse_json(text).error(), "duplicate field `k5` at line 1 column " + std::to_string(valid.size() + 4));
}

// Arrays and objects share one depth count, and the refusal comes at the opening bracket that goes
// too deep. The 128 unclosed brackets therefore report the limit at column 128 and not an early
// end of text.
TEST(ParseJson, LimitsNestingTo127Levels) {
  const std::string deepest = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse_json(deepest).has_value());
  EXPECT_EQ(parse_json(std::string(128, '[')).error(), "recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(parse_json(std::string(127, '[') + "{").error(), "recursion limit exceeded at line 1 column 128");
}

// Text without a fraction or exponent stays an integer while it fits: unsigned without a minus
// sign, signed with one. One step past either range it becomes a double instead of an error or a
// wrapped value.
TEST(ParseJson, KeepsIntegersExactAndMakesEverythingElseADouble) {
  const auto max = parse_json("18446744073709551615");
  ASSERT_TRUE(max && max->is_number_unsigned());
  EXPECT_EQ(max->get<std::uint64_t>(), 18446744073709551615u);

  const auto past_max = parse_json("18446744073709551616");
  ASSERT_TRUE(past_max && past_max->is_number_float());
  EXPECT_EQ(past_max->get<double>(), 18446744073709551616.0);

  const auto min = parse_json("-9223372036854775808");
  // The library counts unsigned values as integers too, so both checks are needed to show that a
  // signed value is stored.
  ASSERT_TRUE(min && min->is_number_integer() && !min->is_number_unsigned());
  EXPECT_EQ(min->get<std::int64_t>(), INT64_MIN);
  EXPECT_TRUE(parse_json("-9223372036854775809")->is_number_float());

  // No integer can hold a negative zero, so this text becomes a double to keep its sign.
  const auto negative_zero = parse_json("-0");
  ASSERT_TRUE(negative_zero && negative_zero->is_number_float());
  EXPECT_TRUE(std::signbit(negative_zero->get<double>()));

  for (const char* text : {"1.0", "1e2", "1E+2", "0.5e-1", "-2.5"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(parse_json(text)->is_number_float());
  }
  EXPECT_EQ(parse_json("1E+2")->get<double>(), 100.0);
  // Too small a number becomes zero, unlike too large a one, which is refused. A zero mantissa
  // also stays zero under an exponent that would otherwise be out of range.
  EXPECT_EQ(parse_json("1e-400")->get<double>(), 0.0);
  EXPECT_EQ(parse_json("0e999999999999")->get<double>(), 0.0);
}

// A number with a fraction or exponent reads as the nearest double to the
// whole text (ties to even), however many digits it has; the expected values
// are the compiler's own correctly rounded literals.
TEST(ParseJson, ReadsDoublesCorrectlyRounded) {
  // 9007199254740993 lies exactly between the doubles ending in 992 and 994, and the tie goes to
  // the even 992. A single 1 far behind the point breaks the tie upwards, so digits may not be
  // dropped early. Likewise 2.4703282292062328e-324 is just over half the smallest double and
  // becomes 5e-324, while the same number ending in 7 is just under half and becomes zero.
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"0.1", 0.1},
      {"1e-301", 1e-301},
      {"3.0e-22", 3.0e-22},
      {"6.658670651977589e+133", 6.658670651977589e+133},
      {"-6.658670651977587e133", -6.658670651977587e133},
      {"0.30000000000000004", 0.30000000000000004},
      {"123456789012345678901234567890", 123456789012345678901234567890.0},
      {"9007199254740993.0", 9007199254740992.0},
      {"9007199254740993.000000000000000000000000001", 9007199254740994.0},
      {"2.2250738585072011e-308", 2.2250738585072011e-308},
      {"2.2250738585072014e-308", 2.2250738585072014e-308},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"1.7976931348623158e308", 1.7976931348623157e308},
      {"5e-324", 5e-324},
      {"2.4703282292062328e-324", 5e-324},
      {"2.4703282292062327e-324", 0.0},
      {"-2.4703282292062327e-324", -0.0},
      {"7.2057594037927933e16", 7.2057594037927933e16},
      {"8.98846567431158e307", 8.98846567431158e307},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_json(c.text);
    ASSERT_TRUE(parsed && parsed->is_number_float()) << (parsed ? parsed->dump() : parsed.error());
    const double read = parsed->get<double>();
    EXPECT_EQ(std::bit_cast<std::uint64_t>(read), std::bit_cast<std::uint64_t>(c.value)) << read;
  }
  // The table's literal ending in 8 still rounds down to the largest double. Ending in 9 it lies
  // past the halfway point to the next power of two, so it is refused at its last byte, column 22.
  EXPECT_EQ(parse_json("1.7976931348623159e308").error(), "number out of range at line 1 column 22");
  EXPECT_EQ(parse_json("-1e309").error(), "number out of range at line 1 column 6");
}

// Every finite double, written and read again, is the same double: through
// a parsed value and through the typed decoder, also after a second cycle.
TEST(ParseJson, WrittenDoublesReadBackToTheSameBits) {
  // The fixed seed makes a failing value come up again on the next run.
  std::mt19937_64 random(20261218);
  for (int i = 0; i < 200'000; ++i) {
    // Random bits cover every exponent; every fourth value is in ±1e6, where
    // most stored numbers are.
    double value = std::bit_cast<double>(random());
    // The shift leaves 53 random bits, which ldexp turns into a fraction from 0 up to but not
    // including 1. Scaling and shifting then give a value from -1e6 up to 1e6.
    if (i % 4 == 0) value = std::ldexp(static_cast<double>(random() >> 11), -53) * 2e6 - 1e6;
    // Random bits can also form infinities and NaN. The writer turns those into null, which cannot
    // be read back as a double.
    if (!std::isfinite(value)) continue;
    // The array lets the same text be decoded below as a vector of doubles.
    const std::string written = write_json(Json::array({value}));
    const auto again = parse_json(written);
    ASSERT_TRUE(again.has_value()) << written;
    const double read = (*again)[0].get<double>();
    ASSERT_EQ(std::bit_cast<std::uint64_t>(read), std::bit_cast<std::uint64_t>(value)) << written;
    ASSERT_EQ(write_json(*again), written);
    const auto decoded = decode_json_text<std::vector<double>>(written);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    ASSERT_EQ(std::bit_cast<std::uint64_t>(decoded->at(0)), std::bit_cast<std::uint64_t>(value)) << written;
  }
}

TEST(ParseJson, DecodesStringsAndKeepsKeyOrder) {
  const auto parsed = parse_json(R"( {"z": "a\"\\\/\b\f\n\r\t\u00e9\u20ac\ud83d\ude00", "a": [true, false, null], "m": {}} )");
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ((*parsed)["z"].get<std::string>(), "a\"\\/\b\f\n\r\t\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  std::string keys;
  for (const auto& [key, value] : parsed->items()) keys += key;
  // Neither sorted order, "amz", nor any other rearrangement would pass: the keys come out as they
  // stood in the text.
  EXPECT_EQ(keys, "zam");
  EXPECT_EQ((*parsed)["a"], Json::parse("[true,false,null]"));
  EXPECT_TRUE((*parsed)["m"].is_object());
  EXPECT_EQ(parse_json("\"caf\xC3\xA9\"")->get<std::string>(), "caf\xC3\xA9");
}

// A null pointer means that the key is missing or the value is no object. A key that is present
// with the value null still gives a valid pointer, so callers must check the two cases apart.
TEST(JsonFind, LooksUpWithoutThrowing) {
  const Json object = Json::parse(R"({"a":1,"b":null})");
  ASSERT_NE(json_find(object, "b"), nullptr);
  EXPECT_TRUE(json_find(object, "b")->is_null());
  EXPECT_EQ(*json_find(object, "a"), 1);
  EXPECT_EQ(json_find(object, "c"), nullptr);
  EXPECT_EQ(json_find(Json::array({1}), "a"), nullptr);
  EXPECT_EQ(json_find(Json(), "a"), nullptr);
}

}  // namespace
}  // namespace velmora::core
