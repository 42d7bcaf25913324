#pragma once
// The interface of the PDF reader module (libvelmora_pdf.so): the one shared
// object that links Poppler, loaded by pdf_text on first use so that start-up
// does not load Poppler and the libraries it pulls in. Plain C types only.
#include <cstddef>

extern "C" {

// What velmora_pdf_read_pages found.
enum VelmoraPdfStatus : int {
  kVelmoraPdfRead = 0,        // the pages were read (or the reader stopped)
  kVelmoraPdfUnreadable = 1,  // not a PDF Poppler can parse
  kVelmoraPdfEncrypted = 2,   // encrypted or locked
};

// Called with the UTF-8 text of each page in order (empty for a page that
// cannot be made); returns false to stop reading.
using VelmoraPdfPageFn = bool (*)(void* context, const char* text, std::size_t size);

// Reads the document in data[0, size): sets *page_count to its number of
// pages, then hands the first `max_pages` pages to `page`.
using VelmoraPdfReadPages = int (*)(const char* data, std::size_t size, int max_pages, int* page_count,
                                    VelmoraPdfPageFn page, void* context);
}

inline constexpr const char* kVelmoraPdfReadPagesSymbol = "velmora_pdf_read_pages";
inline constexpr const char* kVelmoraPdfModuleFileName = "libvelmora_pdf.so";
