/*
 * Decodes JSON into the records, enums and plain types of json_test by two routes, from a parsed
 * Json value and straight from text, and checks both the results and the exact error wording. The
 * refusals sit in tables whose rows pair a decoder for one type with a text and the expected
 * message. The text route adds a line and column to the message, and it words some failures
 * differently because it finds them while still reading. The later tests cover accepted input:
 * limits, defaults, array form, enums, and agreement between the two routes.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "test_records.hpp"

namespace velmora::core {
namespace {

using json_test::Args;
using json_test::Browser;
using json_test::Everything;
using json_test::OneField;
using json_test::Point;
using json_test::Single;
using json_test::Strict;
using json_test::Tier;

// No failure is handled here, so the text has to be valid JSON. Malformed input belongs to the
// tests that decode from text.
Json json(std::string_view text) { return Json::parse(text); }

// The error of decoding `text` as T, both from a parsed value and straight
// from the text (where the same reason is followed by its position).
template <class T>
std::string value_error(std::string_view text) {
  const auto decoded = decode_json<T>(json(text));
  // Success also comes back as text, so one table can hold refused values and the accepted ones
  // right beside them.
  return decoded ? "(accepted)" : decoded.error();
}

// Takes the text unparsed, so syntax errors and duplicate keys are reported by the decoder itself.
template <class T>
std::string text_error(std::string_view text) {
  const auto decoded = decode_json_text<T>(text);
  return decoded ? "(accepted)" : decoded.error();
}

struct ErrorCase {
  // Holds an instance of value_error or text_error for one type, which lets rows for different
  // types share one array.
  std::function<std::string(std::string_view)> decode;
  std::string text;
  // The whole expected message, compared exactly, or "(accepted)" where decoding must succeed.
  std::string error;
};

TEST(DecodeJson, RefusesWithTheFixedWording) {
  // The kind of number decides the wording. 9223372036854775808 still fits an unsigned 64-bit
  // integer, so for i64 it is an integer with an invalid value. 18446744073709551616 is 2^64,
  // which fits no 64-bit integer and is held as a double, so for u64 it is an invalid type. 3.0 is
  // refused for u32 even though its fraction is zero. An optional field may be missing from an
  // object but not from an array: {"x":1} decodes as Point, while [1] is an invalid length.
  const ErrorCase cases[] = {
      {value_error<std::uint32_t>, R"("abc")", R"(invalid type: string "abc", expected u32)"},
      {value_error<std::string>, "3", "invalid type: integer `3`, expected a string"},
      {value_error<std::int64_t>, "3.5", "invalid type: floating point `3.5`, expected i64"},
      {value_error<std::uint32_t>, "3.0", "invalid type: floating point `3.0`, expected u32"},
      {value_error<std::string>, "true", "invalid type: boolean `true`, expected a string"},
      {value_error<std::string>, "null", "invalid type: null, expected a string"},
      {value_error<std::string>, "[1]", "invalid type: sequence, expected a string"},
      {value_error<std::vector<int>>, "{}", "invalid type: map, expected a sequence"},
      {value_error<std::map<std::string, int>>, "[]", "invalid type: sequence, expected a map"},
      {value_error<bool>, "1", "invalid type: integer `1`, expected a boolean"},
      {value_error<double>, R"("1")", R"(invalid type: string "1", expected f64)"},
      {value_error<float>, "false", "invalid type: boolean `false`, expected f32"},
      // Past the float range a value would become infinity and be written as null.
      {value_error<float>, "1e39", "invalid value: floating point `1e39`, expected f32"},
      {value_error<float>, "-3.5e38", "invalid value: floating point `-3.5e38`, expected f32"},
      {value_error<float>, "3.4028236e38", "invalid value: floating point `3.4028236e38`, expected f32"},
      // The largest float itself, and values that round down to it, are taken.
      {value_error<float>, "3.4028235e38", "(accepted)"},
      {value_error<float>, "-3.40282356e38", "(accepted)"},
      {value_error<std::uint32_t>, "-1", "invalid value: integer `-1`, expected u32"},
      {value_error<std::uint8_t>, "300", "invalid value: integer `300`, expected u8"},
      {value_error<std::int8_t>, "-129", "invalid value: integer `-129`, expected i8"},
      {value_error<std::int16_t>, "32768", "invalid value: integer `32768`, expected i16"},
      {value_error<std::int64_t>, "9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
      {value_error<std::uint64_t>, "18446744073709551616", "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {value_error<Point>, R"("x")", R"(invalid type: string "x", expected struct Point)"},
      {value_error<Point>, "{}", "missing field `x`"},
      {value_error<Point>, R"({"label":"a"})", "missing field `x`"},
      {value_error<Point>, "[1]", "invalid length 1, expected struct Point with 2 elements"},
      {value_error<Point>, "[]", "invalid length 0, expected struct Point with 2 elements"},
      {value_error<Point>, R"([1,"a",3])", "invalid length 3, expected fewer elements in array"},
      {value_error<OneField>, "[]", "invalid length 0, expected struct OneField with 1 element"},
      {value_error<Point>, R"({"x":1,"label":5})", "invalid type: integer `5`, expected a string"},
      {value_error<Strict>, R"({"a":1,"b":2,"c":3})", "unknown field `c`, expected `a` or `b`"},
      {value_error<OneField>, R"({"off":1})", "unknown field `off`, expected `on`"},
      {value_error<Browser>, R"("firefox")", "unknown variant `firefox`, expected `chrome` or `edge`"},
      {value_error<Tier>, R"("gold")", "unknown variant `gold`, expected one of `free`, `pro`, `team`"},
      {value_error<Single>, R"("other")", "unknown variant `other`, expected `only`"},
      {value_error<Browser>, "3", "invalid type: integer `3`, expected string or map"},
      {value_error<Browser>, R"({"chrome":1})", "invalid type: integer `1`, expected unit"},
      {value_error<Browser>, R"({"chrome":null,"edge":null})", "invalid value: map, expected map with a single key"},
      {value_error<Args>, R"({"query":"q","tags":null})", "invalid type: null, expected a sequence"},
      {value_error<std::vector<Point>>, R"([{"x":1},{"x":"2"}])", R"(invalid type: string "2", expected i32)"},
  };
  for (const auto& c : cases) {
    // Names the input in a failure, since all rows share the same expectation line.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.decode(c.text), c.error);
  }
}

// Here the wording depends on when the reader notices the problem. A third array element for Point
// is "trailing characters" at the element, where the value route reports length 3, and a number
// for Browser is "expected value" instead of an invalid type.
TEST(DecodeJsonText, AddsTheTextPosition) {
  const ErrorCase cases[] = {
      {text_error<Point>, R"({"x":"abc"})", R"(invalid type: string "abc", expected i32 at line 1 column 10)"},
      {text_error<Point>, R"({"x": [1]})", "invalid type: sequence, expected i32 at line 1 column 6"},
      {text_error<Point>, R"({"label":"a"})", "missing field `x` at line 1 column 13"},
      {text_error<Point>, "{\n  \"label\": \"a\"\n}", "missing field `x` at line 3 column 1"},
      {text_error<Point>, R"({"x":1,"x":2})", "duplicate field `x` at line 1 column 10"},
      {text_error<Point>, R"({"x":1,"label":null,"label":"b"})", "duplicate field `label` at line 1 column 27"},
      {text_error<Point>, "[1]", "invalid length 1, expected struct Point with 2 elements at line 1 column 3"},
      {text_error<Point>, R"([1,"a",3])", "trailing characters at line 1 column 8"},
      {text_error<Point>, R"([1,"a",])", "trailing comma at line 1 column 8"},
      {text_error<Point>, "5", "invalid type: integer `5`, expected struct Point at line 1 column 1"},
      {text_error<Point>, R"({"x":1} x)", "trailing characters at line 1 column 9"},
      {text_error<Strict>, R"({"a":1,"c":2})", "unknown field `c`, expected `a` or `b` at line 1 column 10"},
      {text_error<Browser>, R"("firefox")", "unknown variant `firefox`, expected `chrome` or `edge` at line 1 column 9"},
      {text_error<Browser>, R"({"firefox":null})", "unknown variant `firefox`, expected `chrome` or `edge` at line 1 column 10"},
      {text_error<Browser>, R"({"chrome":{}})", "invalid type: map, expected unit at line 1 column 10"},
      {text_error<Browser>, "3", "expected value at line 1 column 1"},
      {text_error<std::uint32_t>, "3.0", "invalid type: floating point `3.0`, expected u32 at line 1 column 3"},
      {text_error<std::uint64_t>, "18446744073709551616",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 20"},
      {text_error<std::int64_t>, "-0", "invalid type: floating point `-0.0`, expected i64 at line 1 column 2"},
      {text_error<std::uint8_t>, " 256 ", "invalid value: integer `256`, expected u8 at line 1 column 4"},
      {text_error<float>, "1e39", "invalid value: floating point `1e39`, expected f32 at line 1 column 4"},
      {text_error<std::vector<float>>, "[1.5,-1e300]", "invalid value: floating point `-1e300`, expected f32 at line 1 column 11"},
      {text_error<std::vector<std::string>>, R"(["a", nul])", "expected ident at line 1 column 10"},
      {text_error<std::map<std::string, int>>, R"({"a":1,"a":2})", "duplicate field `a` at line 1 column 10"},
      {text_error<Everything>, R"({"extra":{"k":1,"k":2}})", "duplicate field `k` at line 1 column 19"},
      // The value of an unknown key is skipped with the structural checks of a read value.
      {text_error<Point>, R"({"x":1,"junk":1,"junk":2})", "duplicate field `junk` at line 1 column 22"},
      {text_error<Point>, R"({"junk":{"k":1,"k":2},"x":1})", "duplicate field `k` at line 1 column 18"},
      {text_error<Point>, R"({"junk":[{"a":{"k":1},"b":{"k":2}},{"k":[],"\u006b":0}],"x":1})",
       "duplicate field `k` at line 1 column 51"},
      {text_error<Point>, "{\"junk\":" + std::string(127, '[') + std::string(127, ']') + "}",
       "recursion limit exceeded at line 1 column 135"},
      {text_error<Point>, R"({"x":1,"junk":[1,]})", "expected value at line 1 column 18"},
      {text_error<Point>, R"({"x":1,"junk":{"a":1,}})", "key must be a string at line 1 column 22"},
      {text_error<Point>, R"({"x":1,"junk":[1 2]})", "expected `,` or `]` at line 1 column 18"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.decode(c.text), c.error);
  }
}

// What a skipped value holds is not checked: lone surrogates (also in keys)
// and numbers past a double's range pass, and a skipped value may be nested
// as deep as a read one.
TEST(DecodeJsonText, SkipsUnknownValuesWithoutCheckingWhatItDoesNotRead) {
  const auto point = decode_json_text<Point>(
      R"({"junk":[1,{"a":"\uD800","\uDC00":1,"b":[[]]},1e999,-0.5E+3],"x":7,"more":{"k":{"k":{}}}})");
  // The error is read only when the assertion fails. Stopping here also keeps the dereferences
  // below from touching a result that holds no value.
  ASSERT_TRUE(point.has_value()) << point.error();
  EXPECT_EQ(point->x, 7);
  EXPECT_EQ(point->label, std::nullopt);
  // One object and 126 arrays make 127 levels, one fewer than the depth refused in the table
  // above.
  const auto deep = decode_json_text<Point>("{\"x\":1,\"junk\":" + std::string(126, '[') + std::string(126, ']') + "}");
  EXPECT_TRUE(deep.has_value()) << deep.error();
}

TEST(DecodeJson, AcceptsTheLimitsOfEachIntegerType) {
  // value() throws when decoding was refused, so a rejected limit fails the test with no separate
  // check.
  EXPECT_EQ(decode_json<std::uint64_t>(json("18446744073709551615")).value(), UINT64_MAX);
  EXPECT_EQ(decode_json_text<std::uint64_t>("18446744073709551615").value(), UINT64_MAX);
  EXPECT_EQ(decode_json<std::int64_t>(json("-9223372036854775808")).value(), INT64_MIN);
  EXPECT_EQ(decode_json<std::int8_t>(json("-128")).value(), -128);
  EXPECT_EQ(decode_json<std::uint8_t>(json("255")).value(), 255);
  EXPECT_EQ(decode_json<std::int32_t>(Json(std::int64_t{7})).value(), 7);  // built in code as signed
  // Conversion goes one way: a floating-point field takes an integer, while an integer field
  // refuses 3.0.
  EXPECT_EQ(decode_json<double>(json("3")).value(), 3.0);
  EXPECT_EQ(decode_json<double>(json("-3")).value(), -3.0);
}

TEST(DecodeJson, ReadsNullAndMissingKeysAsTheTableSays) {
  // Sets all the fields to something other than their defaults, so a field that was ignored would
  // show in the comparison.
  const auto full = decode_json<Args>(json(R"({"query":"q","limit":5,"tags":["a"],"browser":"edge","after":-1})"));
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_EQ(*full, (Args{"q", 5, {"a"}, Browser::Edge, -1}));

  // Missing and null must give the same record for `limit`, `browser` and `after`. `tags` is left
  // out of both texts because it may be missing but not null.
  for (const char* text : {R"({"query":"q"})", R"({"query":"q","limit":null,"browser":null,"after":null})"}) {
    SCOPED_TRACE(text);
    for (const auto& decoded : {decode_json<Args>(json(text)), decode_json_text<Args>(text)}) {
      ASSERT_TRUE(decoded.has_value()) << decoded.error();
      // `limit` falls back to 50 and `tags` to an empty list, while the optional fields become
      // nullopt.
      EXPECT_EQ(*decoded, (Args{"q", 50, {}, std::nullopt, std::nullopt}));
    }
  }
  // `query` has no default, so its absence is an error even though another field is present.
  EXPECT_EQ(decode_json<Args>(json(R"({"limit":1})")).error(), "missing field `query`");
}

TEST(DecodeJson, ReadsARecordFromAnArrayInTableOrder) {
  EXPECT_EQ(decode_json<Point>(json(R"([3,"a"])")).value(), (Point{3, "a"}));
  // In array form an absent optional is written as null, which keeps its place in the order.
  EXPECT_EQ(decode_json<Point>(json(R"([3,null])")).value(), (Point{3, std::nullopt}));
  EXPECT_EQ(decode_json_text<Point>(R"( [ 3 , "a" ] )").value(), (Point{3, "a"}));
  // A short array may leave off fields with a default; the first other one
  // missing is named by its index.
  EXPECT_EQ(decode_json<Args>(json(R"(["q"])")).error(), "invalid length 3, expected struct Args with 5 elements");
  // The null at index 3 fills the place of `browser`, so the same record is accepted.
  EXPECT_EQ(decode_json<Args>(json(R"(["q",1,[],null,2])")).value(), (Args{"q", 1, {}, std::nullopt, 2}));
}

TEST(DecodeJson, IgnoresUnknownKeysUnlessTheRecordDeniesThem) {
  // The unknown key comes first and holds nested containers, and `x` after it must still be read.
  EXPECT_EQ(decode_json<Point>(json(R"({"y":[{}],"x":1})")).value(), (Point{1, std::nullopt}));
  // Object keys may come in any order; the table order matters for arrays.
  EXPECT_EQ(decode_json<Strict>(json(R"({"b":2,"a":1})")).value().b, 2);
}

TEST(DecodeJson, ReadsEnumsByNameOrAsAOneKeyObject) {
  EXPECT_EQ(decode_json<Tier>(json(R"("team")")).value(), Tier::Team);
  // The one-key form names the variant by its key, and the value must be null. The error table
  // shows {"chrome":1} refused with "expected unit".
  EXPECT_EQ(decode_json<Browser>(json(R"({"edge":null})")).value(), Browser::Edge);
  EXPECT_EQ(decode_json_text<Browser>(R"( { "edge" : null } )").value(), Browser::Edge);
  EXPECT_EQ(decode_json_text<std::vector<Tier>>(R"(["free","pro"])").value(), (std::vector<Tier>{Tier::Free, Tier::Pro}));
}

TEST(DecodeJson, TextAndValueReadTheSameRecord) {
  const std::string_view text = R"({
    "flag": true, "i8": -8, "u16": 65535, "i64": -9007199254740993, "u64": 18446744073709551615,
    "f64": 0.1, "f32": 2.5, "text": "h\u00e9llo\n",
    "points": [{"x": 1}, [2, "two"]], "tiers": {"b": "pro", "a": "free"},
    "extra": {"any": [1, 2.5, "x", null]}, "nested": null})";
  const auto from_text = decode_json_text<Everything>(text);
  const auto from_value = decode_json<Everything>(parse_json(text).value());
  ASSERT_TRUE(from_text.has_value()) << from_text.error();
  ASSERT_TRUE(from_value.has_value()) << from_value.error();
  // The checks after this one look at `from_text` alone, because equality here already ties
  // `from_value` to it.
  EXPECT_EQ(*from_text, *from_value);
  EXPECT_EQ(from_text->i64, -9007199254740993);
  EXPECT_EQ(from_text->text, "h\xC3\xA9llo\n");
  EXPECT_EQ(from_text->points, (std::vector<Point>{{1, std::nullopt}, {2, "two"}}));
  EXPECT_EQ(from_text->tiers.at("b"), Tier::Pro);
  // `extra` keeps arbitrary JSON as it is, so writing it again must give the same content without
  // the spaces.
  EXPECT_EQ(write_json(from_text->extra), R"({"any":[1,2.5,"x",null]})");
}

}  // namespace
}  // namespace velmora::core
