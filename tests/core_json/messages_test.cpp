/*
 * Checks the wording of the pieces that decoding errors are built from: the description of a found
 * value and the lists of expected names. The texts are compared exactly, since the full messages
 * embed them.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

#include "core/json/messages.hpp"

namespace velmora::core {
namespace {

TEST(JsonTypeText, NamesEachKindOfValue) {
  EXPECT_EQ(json_type_text(Json()), "null");
  EXPECT_EQ(json_type_text(Json(true)), "boolean `true`");
  EXPECT_EQ(json_type_text(Json(3)), "integer `3`");
  EXPECT_EQ(json_type_text(Json(-3)), "integer `-3`");
  EXPECT_EQ(json_type_text(Json(18446744073709551615u)), "integer `18446744073709551615`");
  // A whole floating-point number keeps its ".0", which tells it apart from the integer 3 in a
  // message.
  EXPECT_EQ(json_type_text(Json(3.0)), "floating point `3.0`");
  EXPECT_EQ(json_type_text(Json(-1e21)), "floating point `-1e21`");
  EXPECT_EQ(json_type_text(Json("abc")), "string \"abc\"");
  EXPECT_EQ(json_type_text(Json::array()), "sequence");
  EXPECT_EQ(json_type_text(Json::object()), "map");
}

TEST(JsonTypeText, QuotesStringsWithTheirEscapes) {
  const struct {
    std::string text;
    std::string quoted;
  } cases[] = {
      {"plain 'single'", R"("plain 'single'")"},
      {"q\"b\\", R"("q\"b\\")"},
      {std::string("\0\t\r\n", 4), R"("\0\t\r\n")"},
      {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"e\xCC\x81", R"("e\u{301}")"},                 // combining acute accent
      {"\xC2\xA0\xC2\xAD", R"("\u{a0}\u{ad}")"},      // no-break space, soft hyphen
      {"\xE2\x80\x8B\xEF\xBB\xBF", R"("\u{200b}\u{feff}")"},
      {"\xEE\x80\x80", R"("\u{e000}")"},              // private use
      {"\xCD\xB8", R"("\u{378}")"},                   // unassigned
      {"\xFF", "\"\xEF\xBF\xBD\""},                   // not UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quoted);
    EXPECT_EQ(json_type_text(Json(c.text)), "string " + c.quoted);
  }
}

TEST(JsonMessages, ListExpectedNames) {
  constexpr std::array<std::string_view, 3> names = {"a", "b", "c"};
  // first(n) shortens one array to try each form of the list: one name stands alone, two are
  // joined by "or", and three follow "one of".
  EXPECT_EQ(json_detail::unknown_field("x", std::span(names).first(1)), "unknown field `x`, expected `a`");
  EXPECT_EQ(json_detail::unknown_field("x", std::span(names).first(2)), "unknown field `x`, expected `a` or `b`");
  EXPECT_EQ(json_detail::unknown_field("x", names), "unknown field `x`, expected one of `a`, `b`, `c`");
  // An empty list has its own ending, so the message never stops after "expected".
  EXPECT_EQ(json_detail::unknown_field("x", {}), "unknown field `x`, there are no fields");
  EXPECT_EQ(json_detail::unknown_variant("x", {}), "unknown variant `x`, there are no variants");
}

}  // namespace
}  // namespace velmora::core
