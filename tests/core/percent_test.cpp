/*
 * Checks percent-encoding, percent-decoding and the form format built on the same escapes. The
 * encoder is probed one character at a time for each listed set, which shows the exact set
 * membership. The decoder is fed broken escapes, which it must keep as they are instead of
 * failing. The form tests cover a full round trip and then input that the encoder itself would not
 * write.
 */
#include "core/percent.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::core {
namespace {

// The printable ASCII characters each set escapes, in ASCII order.
TEST(PercentEncode, EachSetEscapesItsPrintableCharacters) {
  const std::vector<std::pair<PercentEncodeSet, std::string>> cases = {
      {PercentEncodeSet::c0_control, ""},
      {PercentEncodeSet::fragment, " \"<>`"},
      {PercentEncodeSet::query, " \"#<>"},
      {PercentEncodeSet::special_query, " \"#'<>"},
      {PercentEncodeSet::path, " \"#<>?^`{}"},
      {PercentEncodeSet::userinfo, " \"#/:;<=>?@[\\]^`{|}"},
      {PercentEncodeSet::component, " \"#$%&+,/:;<=>?@[\\]^`{|}"},
      {PercentEncodeSet::form_urlencoded, " !\"#$%&'()+,/:;<=>?@[\\]^`{|}~"},
      {PercentEncodeSet::unreserved, " !\"#$%&'()*+,/:;<=>?@[\\]^`{|}"},
  };
  for (const auto& [set, expected] : cases) {
    std::string escaped;
    for (char c = ' '; c <= '~'; ++c) {
      // Any change counts as escaped, so the form set lists the space although it becomes '+' and
      // not %20.
      if (percent_encode(std::string(1, c), set) != std::string(1, c)) escaped.push_back(c);
    }
    EXPECT_EQ(escaped, expected) << static_cast<int>(set);
    // Controls, DEL and non-ASCII bytes are escaped by every set.
    EXPECT_EQ(percent_encode(std::string("\0\x1f\x7f\xC3\xA9", 5), set), "%00%1F%7F%C3%A9") << static_cast<int>(set);
  }
}

TEST(PercentEncode, WritesUpperHexAndFormSpacesAsPlus) {
  EXPECT_EQ(percent_encode("a b/c", PercentEncodeSet::path), "a%20b/c");
  // A literal plus must become %2B here, since a bare '+' already stands for a space.
  EXPECT_EQ(percent_encode("a b+c", PercentEncodeSet::form_urlencoded), "a+b%2Bc");
  // This set escapes '%' itself, so the text decodes back unchanged; the path and query sets in
  // the table above leave '%' alone.
  EXPECT_EQ(percent_encode("100%", PercentEncodeSet::component), "100%25");
  EXPECT_EQ(percent_encode("\xFF", PercentEncodeSet::c0_control), "%FF");
}

// In "%4%41" the first '%' has no two hex digits after it and stays, then %41 becomes 'A', which
// gives "%4A". That result is not decoded again.
TEST(PercentDecode, DecodesEscapesAndKeepsBrokenOnes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"%41%42", "AB"},
      {"%4a%4A", "JJ"},
      {"%C3%A9", "\xC3\xA9"},
      {"%FF%00", std::string("\xFF\0", 2)},
      {"a+b", "a+b"},
      {"%", "%"},
      {"100%", "100%"},
      {"%4", "%4"},
      {"%zz", "%zz"},
      {"%4%41", "%4A"},
      {"%%41", "%A"},
      {"%2541", "%41"},  // decoded once only
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(percent_decode(input), expected) << input;
}

TEST(FormUrlencoded, EncodesFieldsInOrder) {
  const FormFields fields = {{"name", "Jöhn Doe"}, {"a&b", "c=d"}, {"", ""}, {"emoji", "😀"}, {"tilde", "~*-._"}};
  EXPECT_EQ(form_urlencode(fields), "name=J%C3%B6hn+Doe&a%26b=c%3Dd&=&emoji=%F0%9F%98%80&tilde=%7E*-._");
  // The field with empty name and value survives the round trip because it is written as a lone
  // "=".
  EXPECT_EQ(form_urldecode(form_urlencode(fields)), fields);
  EXPECT_EQ(form_urlencode({}), "");
}

TEST(FormUrlencoded, DecodesLikeBrowsers) {
  const FormFields expected = {
      {"a", "1"},   {"b", "2 3"},  {"c", ""},         {"", "x"},      {"d", "%zz"},
      {"e", "\uFFFD"}, {"f", "a=b"}, {"g", "+"},     {"h i", "é"},
  };
  // Empty pieces between '&' are skipped, "c" without '=' gets an empty value, and "f=a=b" splits
  // at its first '='. The byte FF is not UTF-8 and becomes U+FFFD. %2B stays a plus because only a
  // literal '+' turns into a space.
  EXPECT_EQ(form_urldecode("a=1&&b=2+3&c&=x&d=%zz&e=%FF&f=a=b&g=%2B&h+i=%C3%A9&"), expected);
  EXPECT_TRUE(form_urldecode("").empty());
  EXPECT_TRUE(form_urldecode("&&").empty());
}

}  // namespace
}  // namespace velmora::core
