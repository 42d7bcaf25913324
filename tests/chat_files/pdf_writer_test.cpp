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
  std::ofstream(dir / "code.pdf", std::ios::binary) << *pdf;
  const auto text = test::run_process({"/usr/bin/pdftotext", "-layout", (dir / "code.pdf").string(), "-"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  // The layout mode turns the drawn spaces back into columns of its own width.
  EXPECT_TRUE(std::regex_search(text.out, std::regex("if x:\n +return 1\n"))) << text.out;
}

TEST(PdfLayout, HeadingBaselineAndPageBreak) {
  const auto single = write_pdf_document(document_of("# T"), pdf_font_candidates());
  ASSERT_TRUE(single) << single.error();
  EXPECT_EQ(baselines(*single), (std::vector<std::vector<std::string>>{{"56.69292 763.19696"}}));
  EXPECT_NE(single->find("/MediaBox[0 0 595.2756 841.8898]"), std::string::npos);

  std::string lines;
  for (int i = 0; i < 43; ++i) lines += "line\n";
  const auto broken = write_pdf_document(document_of(lines), pdf_font_candidates());
  ASSERT_TRUE(broken) << broken.error();
  const auto pages = baselines(*broken);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].size(), 42u);
  EXPECT_EQ(pages[0].back(), "56.69292 77.19696");  // after it y is 71.19696: the 43rd line does not fit
  EXPECT_EQ(pages[1], std::vector<std::string>{"56.69292 774.19696"});

  const auto empty = write_pdf_document(document_of(""), pdf_font_candidates());
  ASSERT_TRUE(empty);
  EXPECT_EQ(baselines(*empty), std::vector<std::vector<std::string>>(1));
}

TEST(PdfFonts, NoUsableCandidateNamesNoPath) {
  const auto missing = write_pdf_document(document_of("x"), {"/nonexistent/font.ttc", "/etc/hostname"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "未找到可用于生成 PDF 的系统字体");
}

}  // namespace
}  // namespace velmora::chat_files
