#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "knowledge/search_text.hpp"
#include "knowledge/text_scan.hpp"

namespace velmora::knowledge {
namespace {

// Texts of every length around the 32-byte steps, needles of one byte to
// longer than a step: each occurrence found (overlapping ones too), in order,
// as a byte-by-byte comparison finds them.
TEST(KnowledgeTextScan, FindsEveryOccurrenceAcrossStepBounds) {
  std::mt19937 random(3);
  for (const std::string& needle : std::vector<std::string>{"a", "ab", "aa", "aba", "abca", "abcab", "abcabcabcabcabcabcabcabcabcabcabcab", "\xE6\x97\x8F"}) {
    for (std::size_t size = 0; size <= 100; ++size) {
      std::string text(size, 'x');
      for (char& c : text) c = "abcx"[random() % 4];
      if (size >= needle.size() + 40) text.replace(size - needle.size(), needle.size(), needle);  // at the very end
      std::vector<std::size_t> expected;
      for (std::size_t i = 0; i + needle.size() <= text.size(); ++i)
        if (text.compare(i, needle.size(), needle) == 0) expected.push_back(i);
      std::vector<std::size_t> found;
      find_occurrences(text, needle, found);
      EXPECT_EQ(found, expected) << "needle " << needle << " in " << text;
    }
  }
}

// The ASCII run is lowered up to the first byte of 0x80 or above, wherever
// it falls in a 32-byte step.
TEST(KnowledgeTextScan, LowersTheAsciiRunUpToItsEnd) {
  for (std::size_t stop = 0; stop <= 70; ++stop) {
    std::string text;
    for (std::size_t i = 0; i < stop; ++i) text += "AZaz@[`{09"[i % 10];
    const std::string lowered_part = [&] {
      std::string lowered = text;
      for (char& c : lowered) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
      return lowered;
    }();
    text += "\xC3\x84QQ";
    std::string out(text.size() + 32, '\0');
    ASSERT_EQ(copy_lowered_ascii_run(text.data(), text.size(), out.data()), stop);
    EXPECT_EQ(out.substr(0, stop), lowered_part);
  }
}

// Characters of one to four bytes in runs that cross the 32-byte steps, a
// step's last character cut by its edge among them: every count of
// characters to pass lands where decoding character by character lands.
TEST(KnowledgeTextScan, ScalarOffsetsMatchDecodingAcrossStepBounds) {
  const std::string_view pieces[] = {"a", "Ω", "设", "🌲", "abcdefgh"};
  std::mt19937 random(11);
  for (int round = 0; round < 40; ++round) {
    std::string text;
    const std::size_t pieces_wanted = random() % 60;
    for (std::size_t i = 0; i < pieces_wanted; ++i) text += pieces[random() % std::size(pieces)];
    const std::size_t chars = core::count_scalars(text);
    for (std::size_t scalars = 0; scalars <= chars + 2; ++scalars)
      EXPECT_EQ(valid_scalar_offset(text, scalars), core::scalar_byte_offset(text, scalars))
          << scalars << " characters into " << text;
  }
}

// A whole text folds as its pieces do, with the offsets of characters whose
// folded form has another length noted, into a buffer used again.
TEST(KnowledgeTextScan, WholeTextFoldsAsPiecesAndReusesItsBuffer) {
  FoldedText folded;
  const std::string long_ascii(1000, 'Q');
  for (const std::string& text : {long_ascii + "İ\u3000Ωx\n设计ＡＢ" + long_ascii, std::string("short İ"), long_ascii}) {
    ASSERT_TRUE(fold_whole_text(text, folded));
    EXPECT_EQ(folded.text(), fold_search_text(text));
  }
  EXPECT_FALSE(fold_whole_text(long_ascii + "\xE6\x97", folded));
}

}  // namespace
}  // namespace velmora::knowledge
