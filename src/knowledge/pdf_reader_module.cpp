// The PDF reader module: Poppler behind the plain interface of
// pdf_reader_module.hpp. Built as its own shared object; see pdf_text.cpp.
#include "knowledge/pdf_reader_module.hpp"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include <algorithm>
#include <memory>

extern "C" __attribute__((visibility("default"))) int velmora_pdf_read_pages(const char* data, std::size_t size,
                                                                             int max_pages, int* page_count,
                                                                             VelmoraPdfPageFn page, void* context) {
  // Poppler reports damaged documents on standard error; the caller reports
  // them itself. Loaded once, so this runs before any document is read.
  static const bool quiet = [] {
    poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
    return true;
  }();
  (void)quiet;
  // Poppler reads from `data` for as long as the document lives.
  std::unique_ptr<poppler::document> document(poppler::document::load_from_raw_data(data, static_cast<int>(size)));
  if (!document) return kVelmoraPdfUnreadable;
  if (document->is_encrypted() || document->is_locked()) return kVelmoraPdfEncrypted;
  *page_count = document->pages();
  const int read = std::min(*page_count, max_pages);
  for (int index = 0; index < read; ++index) {
    std::unique_ptr<poppler::page> one(document->create_page(index));
    poppler::byte_array utf8;
    if (one) utf8 = one->text().to_utf8();
    if (!page(context, utf8.data(), utf8.size())) break;
  }
  return kVelmoraPdfRead;
}
