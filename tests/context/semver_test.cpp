/*
 * Checks that semantic versions survive parsing and printing unchanged, that malformed text is
 * refused with the text quoted, and that comparison follows SemVer precedence.
 */
#include "context/semver.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace velmora::context {
namespace {

// For text that must be valid; a failure is recorded and a default version returned.
SemVer parse(std::string_view text) {
  auto version = SemVer::parse(text);
  EXPECT_TRUE(version.has_value()) << text;
  return version.value_or(SemVer{});
}

// 18446744073709551615 is the largest 64-bit unsigned value, so it must still fit.
TEST(SemVer, ParsesAndPrintsTheSameText) {
  for (const char* text : {"10.1.8", "0.0.0", "1.2.3-alpha.1", "1.2.3+build.5", "1.0.0-rc.1+sha.abc-1",
                           "18446744073709551615.0.0"}) {
    EXPECT_EQ(parse(text).to_string(), text);
  }
  const SemVer v = parse("10.1.8");
  EXPECT_EQ(v.major, 10U);
  EXPECT_EQ(v.minor, 1U);
  EXPECT_EQ(v.patch, 8U);
  EXPECT_TRUE(v.pre_release.empty() && v.build.empty());
}

// Leading zeros are refused in the core numbers and in numeric pre-release parts. The last case is
// one above the 64-bit maximum and must be refused, not wrapped to 0.
TEST(SemVer, RefusesMalformedText) {
  for (const char* text : {"", "10.1", "10.1.8.0", "01.1.8", "1.02.3", "1.2.3-", "1.2.3+", "1.2.3-a..b",
                           "1.2.3-01", "1.2.3-a_b", "v1.2.3", " 1.2.3", "1.2.3 ", "a.b.c", "-1.2.3",
                           "18446744073709551616.0.0"}) {
    const auto version = SemVer::parse(text);
    ASSERT_FALSE(version.has_value()) << text;
    EXPECT_EQ(version.error(), std::string("invalid semantic version: ") + text);
  }
}

// Numeric parts compare as numbers: beta.2 comes before beta.11, which a text comparison would
// reverse. A number ranks below a word, and a pre-release below its release.
TEST(SemVer, OrdersByPrecedence) {
  // Each strictly below the next.
  const std::vector<SemVer> ascending = {
      parse("1.0.0-alpha"),      parse("1.0.0-alpha.1"), parse("1.0.0-alpha.beta"), parse("1.0.0-beta"),
      parse("1.0.0-beta.2"),     parse("1.0.0-beta.11"), parse("1.0.0-rc.1"),       parse("1.0.0"),
      parse("1.0.1"),            parse("1.1.0"),         parse("2.0.0"),            parse("10.1.8"),
      parse("10.1.10"),
  };
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    EXPECT_LT(ascending[i], ascending[i + 1]) << ascending[i].to_string() << " < " << ascending[i + 1].to_string();
    EXPECT_GT(ascending[i + 1], ascending[i]);
  }
  EXPECT_EQ(parse("10.1.8"), parse("10.1.8"));
  // Build metadata has no precedence in SemVer, yet it makes two versions unequal here.
  EXPECT_NE(parse("10.1.8"), parse("10.1.8+b"));  // identical versions only
}

}  // namespace
}  // namespace velmora::context
