#include "knowledge/pdf_text.hpp"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include <memory>
#include <mutex>

#include "core/text.hpp"
#include "knowledge/knowledge_file.hpp"

namespace velmora::knowledge {
namespace {

constexpr std::string_view kUnreadablePdfText = "无法解析 PDF 或 PDF 已加密";

// Poppler reports damaged documents on standard error; the import reports
// them itself.
void quiet_poppler() {
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

}  // namespace

core::Result<ExtractedText> pdf_text(std::string_view bytes) {
  quiet_poppler();
  if (bytes.size() > kMaxPdfSourceBytes) return core::fail("PDF 原件超过 24 MiB");
  // Poppler reads from `bytes` for as long as the document lives.
  std::unique_ptr<poppler::document> document(
      poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
  if (!document) return core::fail(std::string(kUnreadablePdfText));
  if (document->is_encrypted() || document->is_locked()) return core::fail("知识库无法读取加密 PDF");

  ExtractedText result;
  const int pages = document->pages();
  if (pages > static_cast<int>(kMaxPdfPages)) {
    result.warnings.push_back("仅提取 PDF 的前 " + std::to_string(kMaxPdfPages) + " 页。");
  }
  const int read = std::min(pages, static_cast<int>(kMaxPdfPages));
  std::size_t without_text = 0;
  for (int index = 0; index < read; ++index) {
    std::unique_ptr<poppler::page> page(document->create_page(index));
    std::string text;
    if (page) {
      const poppler::byte_array utf8 = page->text().to_utf8();
      text.assign(utf8.begin(), utf8.end());
    }
    const std::string_view trimmed = core::trim_unicode(text);
    if (trimmed.empty() || !core::is_valid_utf8(trimmed)) {
      ++without_text;
      continue;
    }
    if (result.text.size() + trimmed.size() + 2 > kMaxTextBytes) return core::fail(std::string(kTextTooLargeText));
    result.text.append(trimmed);
    result.text.append("\n\n");
  }
  if (without_text > 0) {
    result.warnings.push_back("PDF 有 " + std::to_string(without_text) + " 页没有提取到文字，知识库不进行 OCR。");
  }
  return result;
}

}  // namespace velmora::knowledge
