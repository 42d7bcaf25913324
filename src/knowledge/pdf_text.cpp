#include "knowledge/pdf_text.hpp"

#include <dlfcn.h>

#include <string>

#include "core/text.hpp"
#include "knowledge/knowledge_file.hpp"
#include "knowledge/pdf_reader_module.hpp"
#include "platform/program_module.hpp"

namespace velmora::knowledge {
namespace {

constexpr std::string_view kUnreadablePdfText = "无法解析 PDF 或 PDF 已加密";

// The reader module, loaded on first use from the program's own library
// folder, found from where the program is (as the resources are), never at
// a path fixed when it was built: <program folder>/lib/velmora in the build
// tree, ../lib/velmora from the installed program, so a moved installed tree
// still finds it. Failing those, the dynamic loader's search path (the run
// path the build gives the test programs elsewhere in the build tree).
struct PdfReader {
  VelmoraPdfReadPages read_pages = nullptr;
  std::string error;
};

#ifdef VELMORA_PDF_MODULE_LINKED
// A program that links the reader itself (the fuzzer, built apart from the
// project's CMake) calls it directly.
extern "C" int velmora_pdf_read_pages(const char* data, std::size_t size, int max_pages, int* page_count,
                                      VelmoraPdfPageFn page, void* context);

PdfReader load_pdf_reader() { return PdfReader{&velmora_pdf_read_pages, {}}; }
#else
PdfReader load_pdf_reader() {
  PdfReader reader;
  auto handle = platform::open_program_module(kVelmoraPdfModuleFileName, "the PDF reader");
  if (!handle) {
    reader.error = handle.error();
    return reader;
  }
  reader.read_pages = reinterpret_cast<VelmoraPdfReadPages>(::dlsym(*handle, kVelmoraPdfReadPagesSymbol));
  if (!reader.read_pages) reader.error = "the PDF reader lacks " + std::string(kVelmoraPdfReadPagesSymbol);
  return reader;
}
#endif

const PdfReader& pdf_reader() {
  static const PdfReader reader = load_pdf_reader();
  return reader;
}

struct PageCollector {
  ExtractedText result;
  std::size_t without_text = 0;
  bool too_large = false;
};

bool collect_page(void* context, const char* data, std::size_t size) {
  auto& pages = *static_cast<PageCollector*>(context);
  const std::string_view trimmed = core::trim_unicode(std::string_view(data ? data : "", size));
  if (trimmed.empty() || !core::is_valid_utf8(trimmed)) {
    ++pages.without_text;
    return true;
  }
  if (pages.result.text.size() + trimmed.size() + 2 > kMaxTextBytes) {
    pages.too_large = true;
    return false;
  }
  pages.result.text.append(trimmed);
  pages.result.text.append("\n\n");
  return true;
}

}  // namespace

core::Result<ExtractedText> pdf_text(std::string_view bytes) {
  if (bytes.size() > kMaxPdfSourceBytes) return core::fail("PDF 原件超过 24 MiB");
  const PdfReader& reader = pdf_reader();
  if (!reader.read_pages) return core::fail(reader.error);
  PageCollector pages;
  int page_count = 0;
  const int status = reader.read_pages(bytes.data(), bytes.size(), static_cast<int>(kMaxPdfPages), &page_count,
                                       collect_page, &pages);
  if (status == kVelmoraPdfUnreadable) return core::fail(std::string(kUnreadablePdfText));
  if (status == kVelmoraPdfEncrypted) return core::fail("知识库无法读取加密 PDF");
  if (pages.too_large) return core::fail(std::string(kTextTooLargeText));
  ExtractedText result = std::move(pages.result);
  if (page_count > static_cast<int>(kMaxPdfPages)) {
    result.warnings.push_back("仅提取 PDF 的前 " + std::to_string(kMaxPdfPages) + " 页。");
  }
  if (pages.without_text > 0) {
    result.warnings.push_back("PDF 有 " + std::to_string(pages.without_text) + " 页没有提取到文字，知识库不进行 OCR。");
  }
  return result;
}

}  // namespace velmora::knowledge
