#pragma once
// The text of a PDF knowledge file, read with Poppler: the first 1,000 pages,
// each page's text trimmed and followed by a blank line, within the 8 MiB
// text cap. Encrypted documents are refused; pages without text are counted
// (there is no OCR) and reported as a warning.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/result.hpp"
#include "knowledge/file_text.hpp"

namespace velmora::knowledge {

inline constexpr std::uint64_t kMaxPdfSourceBytes = 25'165'824;
inline constexpr std::size_t kMaxPdfPages = 1'000;

// The text and warnings of a PDF held in memory (at most kMaxPdfSourceBytes).
core::Result<ExtractedText> pdf_text(std::string_view bytes);

}  // namespace velmora::knowledge
