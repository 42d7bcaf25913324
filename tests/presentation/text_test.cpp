/*
 * Pins down how text is measured, broken into lines, split over pages and shrunk to fit. Later
 * steps rest on earlier ones: character widths decide the breaks, and the resulting line counts
 * decide pages and font sizes. Widths and heights are in EMU, 12700 to the point, while font sizes
 * and line spacing are in points. The expected values are exact, so a changed width factor shows
 * up in several tests.
 */
#include <gtest/gtest.h>

#include "presentation/text_blocks.hpp"
#include "presentation/text_measure.hpp"

namespace velmora::presentation {
namespace {

using Lines = std::vector<std::string>;

TextParagraph paragraph_of(Lines lines) {
  TextParagraph paragraph;
  paragraph.lines = std::move(lines);
  return paragraph;
}

// Widths are a factor times 22 * 12700 = 279400: 1.05 for M, 1.2 for the ideograph and 0.78 for a,
// b and the space.
TEST(PresentationText, MeasuredWidths) {
  EXPECT_EQ(char_width(U'M', 22), 293370);
  EXPECT_EQ(char_width(U'中', 22), 335280);
  EXPECT_EQ(line_width("a b", 22), 3 * 217932);
}

TEST(PresentationText, BreakLinesFillsTheBoxAndKeepsPunctuationAttached) {
  const std::string ten = "一二三四五六七八九十";
  // The box holds exactly ten ideographs: 10 * 335280 = 3352800, plus 101600 that is not available
  // to text, makes 3454400. The eleventh must wrap.
  EXPECT_EQ(break_lines(ten + "甲", 3454400, 22), (Lines{ten, "甲"}));
  // The comma may not open a line: the character before it moves down with it.
  EXPECT_EQ(break_lines(ten + "，乙", 3454400, 22), (Lines{"一二三四五六七八九", "十，乙"}));
  EXPECT_EQ(break_lines("a\n", 3454400, 22), (Lines{"a", ""}));
  EXPECT_EQ(break_lines("", 3454400, 22), (Lines{""}));
  // Latin text breaks after the last space that fits; a long word stays whole.
  const auto lines = break_lines("alpha beta gamma delta", 101600 + 10 * 217932, 22);
  // Breaks fall after white space, which stays at the end of its line.
  EXPECT_EQ(lines, (Lines{"alpha ", "beta ", "gamma ", "delta"}));
  // Without a break opportunity the full line goes down whole; a cluster is never split.
  EXPECT_EQ(break_lines("abcdefghijk", 101600 + 5 * 217932, 22), (Lines{"abcde", "fghij", "k"}));
  // The box leaves no width for text, yet the letter and its combining accent are still placed
  // together on one line.
  EXPECT_EQ(break_lines("e\xCC\x81", 101600, 22), (Lines{"e\xCC\x81"}));
  EXPECT_EQ(wrap_text_simple("abcdefghij", 114300 + 5 * 0.58 * 22 * 12700, 22).size(), 2u);
}

// Two flags are four code points but two clusters, and a family joined by zero-width joiners is
// one. In "\r\r\n" the first CR stands alone and the rest is one CRLF, so two line feeds result.
TEST(PresentationText, ClustersStayTogether) {
  EXPECT_EQ(grapheme_clusters(std::string("e\xCC\x81")).size(), 1u);
  EXPECT_EQ(grapheme_clusters(std::string("🇯🇵🇫🇷")).size(), 2u);
  EXPECT_EQ(grapheme_clusters(std::string("👩‍👩‍👧")).size(), 1u);
  EXPECT_EQ(normalize_line_endings("a\r\nb\rc\r\r\n"), "a\nb\nc\n\n");
}

// Three 30 pt lines take 90 of the 100 pt, so a fourth goes to the next page. The continued part
// loses its bullet, since it is not a new point, but keeps the indent so that the text stays
// aligned.
TEST(PresentationText, PaginationSplitsParagraphsAcrossPages) {
  TextParagraph ten{.lines = Lines(10, "x"), .bullet = true, .indent = true, .bold = false};
  auto pages = paginate_paragraphs({ten}, 100 * 12700, 100 * 12700, 30, 30, 10);
  ASSERT_TRUE(pages);
  ASSERT_GE(pages->size(), 2u);
  EXPECT_EQ((*pages)[0][0].lines.size(), 3u);
  EXPECT_FALSE((*pages)[1][0].bullet);
  EXPECT_TRUE((*pages)[1][0].indent);
  EXPECT_EQ(paginate_paragraphs({ten}, 10 * 12700, 10 * 12700, 30, 30, 10).error(),
            "Text area cannot fit a 22 pt body line");
  // A 40 pt area holds one 30 pt line, so 61 lines need 61 pages, one over the limit.
  EXPECT_EQ(paginate_paragraphs({paragraph_of(Lines(61, "x"))}, 40 * 12700, 40 * 12700, 30, 30, 4).error(),
            "Content needs more than 60 output slides; shorten it");
  // No paragraphs still give one page, so a slide without body text is not dropped.
  EXPECT_EQ(paginate_paragraphs({}, 1, 1, 30, 30, 4)->size(), 1u);
}

// Fields with a fixed size are refused when they need too many lines, whereas the pair and the
// region try smaller sizes first.
TEST(PresentationText, FittingFieldsPairsAndRegions) {
  EXPECT_EQ(fit_text_field("一二三四五六七八九十甲", 3454400, 1, 22, "Slide 1 eyebrow").error(),
            "Slide 1 eyebrow needs 2 lines; maximum is 1 at 22 pt. Shorten it or move detail into body/notes");
  EXPECT_EQ(fit_text_field("W", 200000, 5, 22, "L").error(),
            "L contains an unbreakable text sequence that cannot fit at 22 pt");

  std::vector<TextParagraph> long_column{paragraph_of({std::string(400, 'x') + " y"})};
  // The height of 30 pt holds one 24 pt line, far too little for 400 letters. The result is size
  // 18 all the same, not an error, so this fit alone does not prove that the text fits.
  const auto fit = fit_text_pair(long_column, {}, 5000000, 12700 * 30, 24);
  EXPECT_EQ(fit.size, 18);
  EXPECT_EQ(fit.line_height, 24);
  EXPECT_EQ(rewrap_paragraphs({paragraph_of({"  ", " "})}, 5000000, 22).size(), 0u);

  const RegionBox box{.frame = {0, 0, 2000000, 600000}, .line_spacing = 22, .start_size = 20};
  auto small = fit_text_region("short", box, "Slide 2 item 1 body");
  ASSERT_TRUE(small);
  EXPECT_EQ(small->size, 20);
  EXPECT_FALSE(small->overflow_note);
  std::string long_text;
  for (int i = 0; i < 60; ++i) long_text += "word ";
  // At the smallest size, 12, the text is cut with an ellipsis, and overflow_note keeps the label
  // and the full text without its final space, so nothing is lost.
  auto cut = fit_text_region(long_text, box, "Slide 2 item 1 body");
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->size, 12);
  EXPECT_TRUE(cut->lines.back().ends_with("…"));
  EXPECT_EQ(*cut->overflow_note, "Slide 2 item 1 body: " + long_text.substr(0, long_text.size() - 1));
}

}  // namespace
}  // namespace velmora::presentation
