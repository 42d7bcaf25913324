/*
 * Runs the PDF text extractor over documents built in memory, then imports such documents into a
 * knowledge store. The direct calls pin down the joined text, the warnings and the refusal
 * messages. The import test shows the same text reaching the stored file, and a document without
 * any text being refused at that later stage, since the extractor itself accepts it.
 */
#include <gtest/gtest.h>

#include "knowledge/knowledge_fixture.hpp"
#include "knowledge/pdf_fixture.hpp"
#include "knowledge/pdf_text.hpp"
#include "support/results.hpp"

namespace velmora::knowledge {
namespace {

using testing::make_pdf;

TEST(PdfText, PagesJoinedByBlankLinesWithTheNoTextWarning) {
  // Outer blanks of a page's text are dropped, and the three pages without text add no blank lines
  // of their own.
  const auto text = pdf_text(make_pdf({"  First page  ", std::nullopt, "Second", std::nullopt, std::nullopt}));
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(text->text, "First page\n\nSecond\n\n");
  EXPECT_EQ(text->warnings, std::vector<std::string>{"PDF 有 3 页没有提取到文字，知识库不进行 OCR。"});
}

TEST(PdfText, OnlyTheFirstThousandPagesAreRead) {
  std::vector<std::optional<std::string>> pages;
  for (int i = 1; i <= 1001; ++i) pages.emplace_back("page" + std::to_string(i));
  const auto text = pdf_text(make_pdf(pages));
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(text->warnings, std::vector<std::string>{"仅提取 PDF 的前 1000 页。"});
  EXPECT_TRUE(text->text.ends_with("page1000\n\n"));
  EXPECT_EQ(text->text.find("page1001"), std::string::npos);
}

TEST(PdfText, RefusesWhatItCannotRead) {
  test::TempDir dir;
  EXPECT_EQ(pdf_text(testing::encrypt_pdf(make_pdf({"secret"}), dir.path())).error(), "知识库无法读取加密 PDF");
  EXPECT_EQ(pdf_text("%PDF-1.4\nnot really").error(), "无法解析 PDF 或 PDF 已加密");
  // Blanks are no PDF either, so getting the size message shows that the size is checked before
  // parsing.
  EXPECT_EQ(pdf_text(std::string(kMaxPdfSourceBytes + 1, ' ')).error(), "PDF 原件超过 24 MiB");
  // Nothing but text-less pages: no text, and the warning counts them.
  const auto scanned = pdf_text(make_pdf({std::nullopt, std::nullopt}));
  ASSERT_TRUE(scanned);
  EXPECT_EQ(scanned->text, "");
}

class PdfImport : public testing::KnowledgeStoreTest {};

TEST_F(PdfImport, ImportsTextAndRefusesScans) {
  const KnowledgeFile file = imported("report.pdf", make_pdf({"Facade study", std::nullopt}));
  EXPECT_EQ(file.warnings, std::vector<std::string>{"PDF 有 1 页没有提取到文字，知识库不进行 OCR。"});
  EXPECT_EQ(test::read_file_text(base() / file.id / "text.utf8"), "Facade study\n\n");
  EXPECT_EQ(test::error_of(import_path(source("scan.pdf", make_pdf({std::nullopt})))),
            "没有提取到可检索的正文。扫描版 PDF 需先识别文字。");
}

}  // namespace
}  // namespace velmora::knowledge
