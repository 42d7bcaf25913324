/*
 * Picks a reader by file extension and returns the extracted text with its warnings, or a failure.
 * The descriptor is moved into the one reader chosen, so it cannot be read again afterwards.
 * Extensions are compared exactly, in lower case and without a dot; any other spelling is refused
 * as unsupported.
 */
#include "knowledge/text_extraction.hpp"

#include <algorithm>
#include <array>

#include "attachments/document_text.hpp"
#include "core/text.hpp"
#include "knowledge/knowledge_file.hpp"
#include "knowledge/managed_files.hpp"
#include "knowledge/pdf_text.hpp"

namespace velmora::knowledge {

namespace {

constexpr std::array<std::string_view, 6> kTextKinds = {"txt", "md", "markdown", "csv", "tsv", "json"};
constexpr std::array<std::string_view, 5> kDocumentKinds = {"docx", "pptx", "xlsx", "xls", "ods"};
constexpr std::string_view kNoDocumentText = "没有提取到可检索的正文";

core::Result<ExtractedText> plain_text_of(platform::UniqueFd stored) {
  // The cap applies to the raw file, byte-order mark included.
  auto bytes = read_knowledge_file_limited(std::move(stored), kMaxTextBytes, kTextTooLargeText);
  VELMORA_TRY(bytes);
  // Checked before the mark is removed, which is itself valid UTF-8. A NUL byte is valid UTF-8
  // too, hence the separate test below.
  if (!core::is_valid_utf8(*bytes)) return core::fail("文本知识文件必须使用 UTF-8 编码");
  std::string text = std::move(*bytes);
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  if (text.find('\0') != std::string::npos) return core::fail("文本知识文件包含二进制内容");
  return ExtractedText{std::move(text), {}};
}

core::Result<ExtractedText> pdf_text_of(platform::UniqueFd stored) {
  // The same cap that pdf_text applies to bytes in memory, enforced here at the read.
  auto bytes = read_knowledge_file_limited(std::move(stored), kMaxPdfSourceBytes, "PDF 原件超过 24 MiB");
  VELMORA_TRY(bytes);
  return pdf_text(*bytes);
}

// Office documents and workbooks go through the attachments' dispatcher, the
// same readers and limits as the attachment pages; sections are not kept.
core::Result<ExtractedText> document_text_of(platform::UniqueFd stored, std::string_view extension) {
  auto document = attachments::extract_document_text(std::move(stored), extension);
  VELMORA_TRY(document);
  // A document without text fails, whereas a PDF whose pages hold none succeeds with empty text
  // and a warning.
  if (!document->has_text) return core::fail(std::string(kNoDocumentText));
  return ExtractedText{std::move(document->text), std::move(document->warnings)};
}

}  // namespace

core::Result<ExtractedText> extract_knowledge_text(platform::UniqueFd stored, std::string_view extension) {
  if (std::ranges::find(kTextKinds, extension) != kTextKinds.end()) return plain_text_of(std::move(stored));
  if (std::ranges::find(kDocumentKinds, extension) != kDocumentKinds.end()) {
    return document_text_of(std::move(stored), extension);
  }
  if (extension == "pdf") return pdf_text_of(std::move(stored));
  return core::fail(std::string(kUnsupportedKindText));
}

}  // namespace velmora::knowledge
