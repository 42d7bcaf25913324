// UTF-16 lengths of UTF-8 texts and the UTF-16LE of drag formats.
#include <gtest/gtest.h>

#include <string>

#include "core/utf16.hpp"

namespace velmora::core {
namespace {

using namespace std::string_literals;

TEST(TruncateToUtf16Units, CountsAstralCharactersTwice) {
  const std::string emoji = "\xF0\x9F\x98\x80";
  EXPECT_EQ(truncate_to_utf16_units(std::string(30, 'a') + emoji, 31), std::string(30, 'a'));
  EXPECT_EQ(truncate_to_utf16_units(std::string(29, 'a') + emoji, 31), std::string(29, 'a') + emoji);
}

TEST(Utf16Length, CountsAstralCharactersTwiceAndEachInvalidUnitOnce) {
  const struct {
    std::string utf8;
    std::size_t units;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"报告", 2},
      {"a\xF0\x9F\x98\x80", 3},
      {"\x80", 1},              // a stray continuation byte
      {"\xE6\x8A", 1},          // a cut three-byte sequence: one maximal invalid unit
      {"\xF0\x9F\x98\x80\xFF", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(utf16_length(c.utf8), c.units) << c.utf8;
}

TEST(Utf16Le, RoundTripsAndReplacesUnpairedSurrogates) {
  const std::string text = "a报\xF0\x9F\x98\x80";
  const std::string bytes = utf8_to_utf16le(text);
  EXPECT_EQ(bytes, "a\0\xa5\x62\x3d\xd8\x00\xde"s);
  EXPECT_EQ(utf16le_to_utf8(bytes, false), text);
  EXPECT_EQ(utf16le_to_utf8("a\0\0\0b\0"s, true), "a");
  EXPECT_EQ(utf16le_to_utf8("a\0\0\0b\0"s, false), "a\0b"s);
  EXPECT_EQ(utf16le_to_utf8("\x3d\xd8" "a\0"s, false), "\xEF\xBF\xBD" "a");  // a lone high surrogate
}

}  // namespace
}  // namespace velmora::core
