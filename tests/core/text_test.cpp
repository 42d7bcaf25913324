/*
 * Checks the text helpers on raw UTF-8: trimming, counting and cutting, repair of broken
 * sequences, ASCII case, control characters and XML escaping. A recurring rule is that the helpers
 * work on whole sequences and not on single bytes, so many inputs are broken or cut short on
 * purpose. Most tests run a table of inputs through one or more functions and print the failing
 * entry. Cutting and repair must agree on what counts as one broken unit, and one test compares
 * them directly.
 */
#include "core/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/control_characters.hpp"
#include "core/utf8_cut.hpp"
#include "core/xml_text.hpp"

namespace velmora::core {
namespace {

// All 25 White_Space code points, in UTF-8.
constexpr std::string_view all_whitespace =
    "\t\n\v\f\r \u0085\u00A0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200A"
    "\u2028\u2029\u202F\u205F\u3000";

TEST(UnicodeWhitespace, ExactlyTheTwentyFiveCodePoints) {
  std::vector<char32_t> found;
  // Walks the whole code space, so a wrongly accepted character fails as surely as a missing one.
  // The hits come in rising order, which the expected list must follow.
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (is_unicode_whitespace(c)) found.push_back(c);
  }
  const std::vector<char32_t> expected = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                                          0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                                          0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  EXPECT_EQ(found, expected);
}

// Owns its strings because some entries are joined at run time from temporaries that a view would
// outlive.
struct TrimCase {
  std::string input;
  std::string both;
  std::string start;
  std::string end;
};

TEST(UnicodeTrim, Table) {
  const std::string ws(all_whitespace);
  const std::vector<TrimCase> cases = {
      {"", "", "", ""},
      {"  abc  ", "abc", "abc  ", "  abc"},
      {"\u3000abc\u0085", "abc", "abc\u0085", "\u3000abc"},
      {ws + "x y" + ws, "x y", "x y" + ws, ws + "x y"},
      {ws, "", "", ""},
      // Look-alikes without the White_Space property stay.
      {"\u200Babc\u200B", "\u200Babc\u200B", "\u200Babc\u200B", "\u200Babc\u200B"},
      {"\uFEFFabc\u180E", "\uFEFFabc\u180E", "\uFEFFabc\u180E", "\uFEFFabc\u180E"},
      // Broken UTF-8 is never taken for whitespace, even when it is the
      // start of a whitespace encoding (E2 80 is how U+2028 begins).
      {"a\xE2\x80", "a\xE2\x80", "a\xE2\x80", "a\xE2\x80"},
      {"\x80\xA0 a \xC2", "\x80\xA0 a \xC2", "\x80\xA0 a \xC2", "\x80\xA0 a \xC2"},
      {" \x80 ", "\x80", "\x80 ", " \x80"},
      // U+3000 followed by a stray continuation byte: only the front trims.
      {"\xE3\x80\x80\xA0", "\xA0", "\xA0", "\xE3\x80\x80\xA0"},
  };
  for (const TrimCase& c : cases) {
    EXPECT_EQ(trim_unicode(c.input), c.both) << c.input;
    // Each side is trimmed alone too, so a fault on one side can be told from one on the other.
    EXPECT_EQ(trim_unicode_start(c.input), c.start) << c.input;
    EXPECT_EQ(trim_unicode_end(c.input), c.end) << c.input;
  }
}

TEST(Scalars, CountAndCutMixedScripts) {
  // 日本語 (3 bytes each), 😀 (4 bytes), 👍🏽 (two scalars: hand + skin tone), é.
  const std::string_view text = "日本語😀👍🏽é";
  // Three ideographs, one face, a hand with its skin tone as two, and one accented letter make
  // seven; a visible symbol may be more than one.
  EXPECT_EQ(count_scalars(text), 7u);
  EXPECT_EQ(take_scalars(text, 0), "");
  EXPECT_EQ(take_scalars(text, 2), "日本");
  EXPECT_EQ(take_scalars(text, 4), "日本語😀");
  // Cuts between hand and skin tone: the limit counts scalars, not what a reader sees as one
  // symbol.
  EXPECT_EQ(take_scalars(text, 5), "日本語😀👍");
  EXPECT_EQ(take_scalars(text, 6), "日本語😀👍🏽");
  EXPECT_EQ(take_scalars(text, 7), text);
  EXPECT_EQ(take_scalars(text, 100), text);
  // Three ideographs of three bytes end at 9, and the four-byte face then ends at 13.
  EXPECT_EQ(scalar_byte_offset(text, 3), 9u);
  EXPECT_EQ(scalar_byte_offset(text, 4), 13u);
  // A count past the end gives the text size, so the offset can still be used to cut.
  EXPECT_EQ(scalar_byte_offset(text, 100), text.size());
  // A byte limit never ends inside a sequence.
  EXPECT_EQ(take_bytes_on_boundary(text, 0), "");
  // Byte 8 falls inside the third character, so the cut moves back to 6.
  EXPECT_EQ(take_bytes_on_boundary(text, 8), "日本");
  EXPECT_EQ(take_bytes_on_boundary(text, 9), "日本語");
  EXPECT_EQ(take_bytes_on_boundary(text, 12), "日本語");
  EXPECT_EQ(take_bytes_on_boundary(text, 13), "日本語😀");
  EXPECT_EQ(take_bytes_on_boundary(text, 100), text);
}

TEST(Scalars, InvalidSubpartCountsAsOneAndIsNotSplit) {
  // F0 9F 98 is a 😀 missing its last byte: one unit, like one U+FFFD.
  const std::string_view text = "a\xF0\x9F\x98" "b\xFF";
  // The units are "a", the three-byte stump, "b" and the lone FF.
  EXPECT_EQ(count_scalars(text), 4u);
  EXPECT_EQ(take_scalars(text, 1), "a");
  EXPECT_EQ(take_scalars(text, 2), "a\xF0\x9F\x98");
  EXPECT_EQ(take_scalars(text, 3), "a\xF0\x9F\x98" "b");
  // Repair puts one U+FFFD in place of each broken unit, so a count taken before it still holds
  // after it.
  EXPECT_EQ(count_scalars(text), count_scalars(utf8_lossy(text)));
}

// Holds views of string literals, which last for the whole program. An input with a zero byte
// needs an explicit length, or the view would end there.
struct LossyCase {
  std::string_view input;
  std::string_view repaired;
  bool valid;
};

TEST(Utf8, LossyReplacesEachMaximalInvalidSubpart) {
  // A replacement covers the longest start that could still have become a valid sequence. F0 90 80
  // is such a start and gives one mark, but after E0 the byte 80 is not allowed, so E0 80 AF gives
  // three.
  const std::vector<LossyCase> cases = {
      {"", "", true},
      {"plain €😀 日本", "plain €😀 日本", true},
      {"\uFFFD is valid", "\uFFFD is valid", true},
      {"\U0010FFFF", "\U0010FFFF", true},
      {"Hello\xF0\x90\x80World", "Hello\uFFFDWorld", false},
      // The mixed example from the Unicode standard's discussion of U+FFFD.
      {"a\xF1\x80\x80\xE1\x80\xC2" "b\x80" "c\x80\xBF" "d", "a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd", false},
      {"\xC0\xAF", "\uFFFD\uFFFD", false},              // overlong '/'
      {"\xE0\x80\xAF", "\uFFFD\uFFFD\uFFFD", false},    // overlong, three bytes
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD", false},    // UTF-16 surrogate
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD", false},  // past U+10FFFF
      {"\xF5\xFF", "\uFFFD\uFFFD", false},
      {"end\xE2\x82", "end\uFFFD", false},               // cut short at the end
      {std::string_view("nul\0ok", 6), std::string_view("nul\0ok", 6), true},
  };
  for (const LossyCase& c : cases) {
    EXPECT_EQ(utf8_lossy(c.input), c.repaired) << c.input;
    // Valid input must also come back unchanged, so the flag and the repaired text check each
    // other.
    EXPECT_EQ(is_valid_utf8(c.input), c.valid) << c.input;
  }
}

TEST(AsciiCase, OnlyAsciiLettersFold) {
  EXPECT_EQ(ascii_lower("Content-TYPE: ÄÖ é"), "content-type: ÄÖ é");
  EXPECT_EQ(ascii_upper("charset=utf-8; ß"), "CHARSET=UTF-8; ß");
  // '@' is 40 hex, directly before 'A', so a range check off by one would turn it into a
  // backquote.
  EXPECT_EQ(ascii_lower('@'), '@');
  EXPECT_EQ(ascii_upper('['), '[');

  EXPECT_TRUE(equals_ignore_ascii_case("Content-Type", "content-TYPE"));
  EXPECT_TRUE(equals_ignore_ascii_case("", ""));
  EXPECT_FALSE(equals_ignore_ascii_case("abc", "abcd"));
  // These differ only in case, but not within ASCII, so they stay different.
  EXPECT_FALSE(equals_ignore_ascii_case("é", "É"));
  // '@' and '`' sit next to the letters: a sloppy fold (c | 0x20) joins them.
  EXPECT_FALSE(equals_ignore_ascii_case("@", "`"));

  EXPECT_TRUE(starts_with_ignore_ascii_case("Bearer abc", "bEARER "));
  EXPECT_TRUE(starts_with_ignore_ascii_case("x", ""));
  // The text ends while the prefix still matches, which must count as no match.
  EXPECT_FALSE(starts_with_ignore_ascii_case("Bear", "bearer"));
}

TEST(ControlCharacters, CZeroDelAndCOne) {
  for (const char32_t c : {U'\0', U'\t', U'\n', U'\x1f', U'\x7f', U'\x80', U'\x85', U'\x9f'}) {
    EXPECT_TRUE(is_control_character(c)) << static_cast<std::uint32_t>(c);
  }
  // Space, '~' and U+00A0 sit directly beside the control ranges. U+2028 and U+FFFE are special in
  // other ways but are not controls.
  for (const char32_t c : {U' ', U'~', U'\xa0', U'\u2028', U'\ufffe'}) {
    EXPECT_FALSE(is_control_character(c)) << static_cast<std::uint32_t>(c);
  }
  const struct {
    std::string_view text;
    bool holds;
  } cases[] = {
      {"plain 中文", false}, {"a\tb", true},        {"a\x7f", true},      {"a\u0085b", true},
      {"a\u009f", true},    {"a\u00a0b", false},   {"\xC2", false},      {"\xC2\xA0", false},
      {"\x85", false},      {std::string_view("a\0b", 3), true},
  };
  // A control from U+0080 to U+009F counts only as its two-byte form: C2 85 is found, a bare 85 is
  // just a broken byte. A lone C2 at the end must not be paired with anything after it.
  for (const auto& c : cases) EXPECT_EQ(has_control_character(c.text), c.holds) << c.text;

  // The ASCII controls a caller allows pass; every other control still counts.
  EXPECT_FALSE(has_control_character("a\tb\r\n", "\t\n\r"));
  EXPECT_TRUE(has_control_character("a\tb\x0b", "\t\n\r"));
  EXPECT_TRUE(has_control_character("a\tb\u0085", "\t\n\r"));
  EXPECT_TRUE(has_control_character("a\tb\x7f", "\t\n\r"));
}

TEST(ControlCharacters, WhiteSpaceControlsAreNotNonSpaceControls) {
  const struct {
    // The white-space controls are 09 to 0D and 85, and the table holds the neighbours on both
    // sides of each: 08 and 0E, 84 and 86. Space and U+00A0 are false for another reason: they are
    // not controls at all.
    char32_t c;
    bool non_space_control;
  } cases[] = {
      {U'\0', true},    {U'\x08', true}, {U'\x0e', true}, {U'\x1f', true}, {U'\x7f', true},  {U'\x84', true},
      {U'\x86', true},  {U'\x9f', true}, {U'\t', false},  {U'\n', false},  {U'\x0b', false}, {U'\x0c', false},
      {U'\r', false},   {U'\x85', false}, {U' ', false},   {U'\xa0', false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_non_space_control(c.c), c.non_space_control) << static_cast<std::uint32_t>(c.c);
  }
}

TEST(EscapeXmlText, DropsWhatXmlCannotHold) {
  // The two low controls vanish, while tab, line feed, carriage return and DEL pass through as
  // they are.
  EXPECT_EQ(escape_xml_text("a<&>\"'\t\n\r\x01\x1f\x7f"), "a&lt;&amp;&gt;&quot;&apos;\t\n\r\x7f");
  // U+FFFE and U+FFFF are not XML characters: a package holding them would not open.
  EXPECT_EQ(escape_xml_text("x\xEF\xBF\xBEy\xEF\xBF\xBFz\xEF\xBF\xBD"), "xyz\xEF\xBF\xBD");
  // A broken byte is dropped, not replaced by U+FFFD. The literal is split because 'b' would
  // otherwise be read as another hex digit of the escape.
  EXPECT_EQ(escape_xml_text("a\xFF" "b"), "ab");
}

TEST(EscapeXmlText, WritesNonAsciiAsNumericReferencesOnRequest) {
  // The references are decimal code points: U+6253 is 25171. The face is written as one number,
  // 128512, and not as two surrogates. Markup characters keep their named forms.
  EXPECT_EQ(escape_xml_text("打开 <Velmora> 😀", XmlNonAscii::numeric_reference), "&#25171;&#24320; &lt;Velmora&gt; &#128512;");
  // The dropping rules hold in this mode too: U+FFFF is left out and not written as a reference.
  EXPECT_EQ(escape_xml_text("x\xEF\xBF\xBFy\xFF", XmlNonAscii::numeric_reference), "xy");
}

}  // namespace
}  // namespace velmora::core
