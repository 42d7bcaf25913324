// Encoding labels as the web reads them, and strict decoding of every
// encoding they name.
#include "core/text_encoding.hpp"

#include <gtest/gtest.h>

namespace velmora::core {
namespace {

TEST(TextEncoding, LabelsAreTheStandardsOnly) {
  // Labels ignore ASCII case and surrounding white space, and several labels share one encoding:
  // "Latin1" and "us-ascii" both give windows-1252. A space inside a label is not forgiven, so
  // "utf 8" has no name.
  const std::vector<std::pair<std::string, std::optional<std::string_view>>> cases = {
      {"utf-8", "UTF-8"},
      {" \tUTF8\n", "UTF-8"},
      {"Latin1", "windows-1252"},
      {"us-ascii", "windows-1252"},
      {"iso-8859-9", "windows-1254"},
      {"gb2312", "GBK"},
      {"x-gbk", "GBK"},
      {"gb18030", "gb18030"},
      {"ks_c_5601-1987", "EUC-KR"},
      {"ms932", "Shift_JIS"},
      {"unicode", "UTF-16LE"},
      {"utf-16", "UTF-16LE"},
      {"unicodefffe", "UTF-16BE"},
      {"hz-gb-2312", "replacement"},
      {"x-user-defined", "x-user-defined"},
      // Names a converter library knows but the web does not.
      {"utf-7", std::nullopt},
      {"utf-32", std::nullopt},
      {"cp437", std::nullopt},
      {"latin-1", std::nullopt},
      {"utf 8", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [label, name] : cases) EXPECT_EQ(encoding_for_label(label), name) << "label '" << label << "'";
}

// One telling sequence per encoding, decoded through its label.
TEST(TextEncoding, EveryEncodingDecodes) {
  // Each entry is label, raw bytes and expected text. The bytes are non-ASCII where possible,
  // since plain ASCII would decode alike under most of these encodings. Byte 80 under "latin1"
  // gives the euro sign, which shows that windows-1252 is really used. In the utf-16be entry D83D
  // and DE00 are a surrogate pair that joins to U+1F600. Literals with a zero byte inside are
  // built with an explicit length, or they would end at that byte.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"866", "\x80", "\u0410"},
      {"latin2", "\xA1", "\u0104"},
      {"latin3", "\xA1", "\u0126"},
      {"latin4", "\xA1", "\u0104"},
      {"cyrillic", "\xB0", "\u0410"},
      {"arabic", "\xC7", "\u0627"},
      {"greek", "\xC1", "\u0391"},
      {"hebrew", "\xE0", "\u05D0"},
      {"logical", "\xE0", "\u05D0"},
      {"latin6", "\xA1", "\u0104"},
      {"iso-8859-13", "\xA1", "\u201D"},
      {"iso-8859-14", "\xA1", "\u1E02"},
      {"l9", "\xA4", "\u20AC"},
      {"iso-8859-16", "\xA1", "\u0104"},
      {"koi8", "\xC1", "\u0430"},
      {"koi8-u", "\xA4", "\u0454"},
      {"mac", "\x80", "\u00C4"},
      {"tis-620", "\xA1", "\u0E01"},
      {"cp1250", "\x8A", "\u0160"},
      {"cp1251", "\xC0", "\u0410"},
      {"latin1", "\x80", "\u20AC"},
      {"cp1253", "\xC1", "\u0391"},
      {"latin5", "\xD0", "\u011E"},
      {"cp1255", "\xE0", "\u05D0"},
      {"cp1256", "\xC7", "\u0627"},
      {"cp1257", "\xC0", "\u0104"},
      {"cp1258", "\xC3", "\u0102"},
      {"x-mac-ukrainian", "\x80", "\u0410"},
      {"gb2312", "\xC4\xE3\xBA\xC3", "你好"},
      {"gb18030", std::string("\x81\x30\x81\x30", 4), "\u0080"},
      {"big5", "\xA4\xA4", "中"},
      {"euc-jp", "\xC6\xFC\xCB\xDC", "日本"},
      {"iso-2022-jp", "\x1B$BF|K\\\x1B(B", "日本"},
      {"sjis", "\x93\xFA\x96\x7B", "日本"},
      {"korean", "\xC7\xD1\xB1\xB9", "한국"},
      {"utf-16be", std::string("\0A\xD8\x3D\xDE\x00", 6), "A\U0001F600"},
      {"utf-16", std::string("A\0", 2), "A"},
      {"utf8", "\xE4\xB8\xAD", "中"},
      // Below 0x80 ASCII, from 0x80 the block at U+F780.
      {"x-user-defined", "A\x80\xFF", "A\uF780\uF7FF"},
      {"replacement", "", ""},
  };
  for (const auto& [label, bytes, text] : cases) {
    // Decoding takes the encoding name and not the label, so both steps are needed, and an entry
    // fails if either the label table or the decoder is wrong.
    auto name = encoding_for_label(label);
    // Stops the test here, since the next line reads the name.
    ASSERT_TRUE(name) << label;
    EXPECT_EQ(decode_strict(bytes, *name), text) << label << " as " << *name;
  }
}

// Strict means that one bad sequence refuses the whole input: there is no partial text and no
// U+FFFD in its place.
TEST(TextEncoding, DecodingIsStrict) {
  EXPECT_FALSE(decode_strict("ab\xFF", "UTF-8"));
  EXPECT_FALSE(decode_strict("\x93", "Shift_JIS")) << "a lead byte without its trail";
  EXPECT_FALSE(decode_strict(std::string("\0", 1), "UTF-16LE")) << "half a code unit";
  // In little-endian order 00 D8 is the unit D800, a high surrogate with no low one after it.
  EXPECT_FALSE(decode_strict(std::string("\x00\xD8", 2), "UTF-16LE")) << "a lone surrogate";
  // This encoding refuses any bytes given here, while the empty input in the table above decodes
  // to empty text.
  EXPECT_FALSE(decode_strict("anything", "replacement"));
  EXPECT_FALSE(decode_strict("plain", "utf-7")) << "not an encoding name";
  // The same trailing space would be trimmed from a label, but it makes this name unknown.
  EXPECT_FALSE(decode_strict("plain", "windows-1252 ")) << "names are exact; labels are what is forgiving";
}

}  // namespace
}  // namespace velmora::core
