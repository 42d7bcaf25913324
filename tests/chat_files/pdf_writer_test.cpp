// PDF layout: wrapping, baselines, page breaks and the font search.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "chat_files/document_request.hpp"
#include "chat_files/pdf_writer.hpp"
#include "support/files.hpp"
#include "support/subprocess.hpp"

namespace velmora::chat_files {
namespace {

PreparedDocument document_of(std::string_view markdown) {
  auto prepared = prepare_chat_document("title", markdown, {}, {}, true);
  if (!prepared) throw std::runtime_error(prepared.error());
  return std::move(*prepared);
}

// The text positions ("x y Td") of every page, in order; content streams are not compressed.
std::vector<std::vector<std::string>> baselines(const std::string& pdf) {
  std::vector<std::vector<std::string>> pages;
  const std::regex page_or_text(R"(/Type/Page/|BT /F1 [0-9.]+ Tf ([0-9.]+ [0-9.]+) Td)");
  for (auto it = std::sregex_iterator(pdf.begin(), pdf.end(), page_or_text); it != std::sregex_iterator(); ++it) {
    if ((*it)[1].matched) {
      pages.back().push_back((*it)[1].str());
    } else {
      pages.emplace_back();
    }
  }
  return pages;
}

TEST(WrapPdfText, BudgetsCountAsciiOnceAndTheRestTwice) {
  std::string chinese;
  for (int i = 0; i < 100; ++i) chinese += "汉";
  const auto lines = wrap_pdf_text(chinese, 88);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].size(), 44u * 3);
  EXPECT_EQ(lines[2].size(), 12u * 3);
  const auto ascii = wrap_pdf_text(std::string(100, 'a'), 88);
  ASSERT_EQ(ascii.size(), 2u);
  EXPECT_EQ(ascii[1], std::string(12, 'a'));
  const auto item = wrap_pdf_text("• " + std::string(100, 'a'), 84);
  ASSERT_EQ(item.size(), 2u);
  EXPECT_EQ(item[0], "• " + std::string(81, 'a'));
  EXPECT_EQ(wrap_pdf_text("   ", 88), std::vector<std::string>{""});
  EXPECT_EQ(wrap_pdf_text(std::string(88, 'a') + "   b", 88), (std::vector<std::string>{std::string(88, 'a'), "   b"}));
}

TEST(PdfCode, TabsBecomeSpacesToTheNextStop) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\tx", "    x"}, {"ab\tc", "ab  c"}, {"abcd\te", "abcd    e"}, {"汉\t字", "汉   字"}, {"\t\t", std::string(8, ' ')}};
  for (const auto& [line, expanded] : cases) EXPECT_EQ(expand_code_tabs(line), expanded) << line;
  // In the written page the indentation survives as spaces; no tab reaches the font.
  const auto pdf = write_pdf_document(document_of("```\nif x:\n\treturn 1\n```"), pdf_font_candidates());
  ASSERT_TRUE(pdf) << pdf.error();
  test::TempDir dir;
  std::ofstream(dir / "code.pdf", std::ios::binary) << pdf->bytes;
  const auto text = test::run_process({"/usr/bin/pdftotext", "-layout", (dir / "code.pdf").string(), "-"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  // The layout mode turns the drawn spaces back into columns of its own width.
  EXPECT_TRUE(std::regex_search(text.out, std::regex("if x:\n +return 1\n"))) << text.out;
}

// What pdftotext reads back from the written file.
std::string pdf_text(const std::string& pdf, bool layout = false) {
  test::TempDir dir;
  std::ofstream(dir / "doc.pdf", std::ios::binary) << pdf;
  std::vector<std::string> argv{"/usr/bin/pdftotext", "-enc", "UTF-8"};
  if (layout) argv.emplace_back("-layout");
  argv.insert(argv.end(), {(dir / "doc.pdf").string(), "-"});
  const auto text = test::run_process(argv);
  if (text.exit_code != 0) throw std::runtime_error(text.err);
  // pdftotext marks right-to-left stretches with embedding controls.
  return std::regex_replace(text.out, std::regex("\u202A|\u202B|\u202C|\u202D|\u202E"), "");
}

TEST(PdfFonts, EveryScriptReadsBack) {
  // Each line as written and as pdftotext gives it back: right-to-left words
  // come back in reading order, but a line that starts right-to-left is read
  // in the order of its pieces on the page, left to right.
  struct Case {
    std::string markdown;
    std::string read_back;
  };
  const std::vector<Case> cases = {
      {"Arabic: مرحبا بالعالم", "Arabic: مرحبا بالعالم"},
      {"שלום עולם", "שלום עולם"},
      {"עברית: שלום עולם 42", "42  שלום עולם:עברית"},
      {"ภาษาไทย สวัสดีครับ", "ภาษาไทย สวัสดีครับ"},
      {"emoji 😀🚀 done", "emoji 😀🚀 done"},
      {"中文：你好，世界 CJK", "中文：你好，世界 CJK"},
  };
  std::string markdown;
  for (const auto& c : cases) markdown += c.markdown + "\n\n";
  markdown += "```\nfor x in y:\n\tprint(x)\t# done\n```\n";
  const auto pdf = write_pdf_document(document_of(markdown), pdf_font_candidates());
  ASSERT_TRUE(pdf) << pdf.error();
  EXPECT_EQ(pdf->warnings, std::vector<std::string>{});
  const std::string text = pdf_text(pdf->bytes);
  for (const auto& c : cases) EXPECT_NE(text.find(c.read_back + "\n"), std::string::npos) << c.read_back << "\n" << text;
  EXPECT_NE(text.find("for x in y:\nprint(x) # done\n"), std::string::npos) << text;
  // 🚀 is only in the colour emoji font: drawn as its picture, under its invisible text.
  EXPECT_NE(pdf->bytes.find(" 3 Tr ["), std::string::npos);
  EXPECT_NE(pdf->bytes.find("/Gl1 Do Q"), std::string::npos);
}

// A base letter drawn with its mark and without it: each cluster reads back
// as its own characters, whichever comes first, so a glyph's first use never
// lends its marks to the next (one row per script).
TEST(PdfFonts, EachClusterReadsBackAsItsOwnText) {
  const std::vector<std::string> rows = {
      "Thai: กั ก",
      "Thai: ก กั",
      "Thai: สวัสดีชาวโลก",
      "Devanagari: कि क नमस्ते",
      "Arabic: بَ ب",
      "Hebrew: שָׁ ש",
      "Latin: e\u0301 e \u00e9 n\u0303 n",
  };
  std::string markdown;
  for (const auto& row : rows) markdown += row + "\n\n";
  const auto pdf = write_pdf_document(document_of(markdown), pdf_font_candidates());
  ASSERT_TRUE(pdf) << pdf.error();
  const std::string text = pdf_text(pdf->bytes);
  for (const auto& row : rows) EXPECT_NE(text.find(row + "\n"), std::string::npos) << row << "\n" << text;
}

TEST(PdfFonts, CharactersNoFontHasAreWarnedAbout) {
  // U+0378 is unassigned; U+E000 is private use, which no system font fills here.
  const auto pdf = write_pdf_document(document_of("a\u0378b\uE000c\u0378"), pdf_font_candidates());
  ASSERT_TRUE(pdf) << pdf.error();
  EXPECT_EQ(pdf->warnings,
            std::vector<std::string>{"PDF 中有 2 个字符在系统字体中都没有字形，显示为空框：U+0378、U+E000"});
  EXPECT_NE(pdf_text(pdf->bytes).find('c'), std::string::npos);
  std::vector<char32_t> many(21, 0x378);
  many.back() = 0x10FFFD;
  EXPECT_TRUE(missing_glyphs_warning(many).ends_with("U+0378、…"));
  EXPECT_TRUE(missing_glyphs_warning({0x10FFFD}).ends_with("：U+10FFFD"));
}

TEST(PdfLayout, HeadingBaselineAndPageBreak) {
  const auto single = write_pdf_document(document_of("# T"), pdf_font_candidates());
  ASSERT_TRUE(single) << single.error();
  EXPECT_EQ(baselines(single->bytes), (std::vector<std::vector<std::string>>{{"56.69292 763.19696"}}));
  EXPECT_NE(single->bytes.find("/MediaBox[0 0 595.2756 841.8898]"), std::string::npos);

  std::string lines;
  for (int i = 0; i < 43; ++i) lines += "line\n";
  const auto broken = write_pdf_document(document_of(lines), pdf_font_candidates());
  ASSERT_TRUE(broken) << broken.error();
  const auto pages = baselines(broken->bytes);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].size(), 42u);
  EXPECT_EQ(pages[0].back(), "56.69292 77.19696");  // after it y is 71.19696: the 43rd line does not fit
  EXPECT_EQ(pages[1], std::vector<std::string>{"56.69292 774.19696"});

  const auto empty = write_pdf_document(document_of(""), pdf_font_candidates());
  ASSERT_TRUE(empty);
  EXPECT_EQ(baselines(empty->bytes), std::vector<std::vector<std::string>>(1));
}

TEST(PdfFonts, NoUsableCandidateNamesNoPath) {
  const auto missing = write_pdf_document(document_of("x"), {"/nonexistent/font.ttc", "/etc/hostname"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "未找到可用于生成 PDF 的系统字体");
}

}  // namespace
}  // namespace velmora::chat_files
