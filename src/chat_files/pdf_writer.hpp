#pragma once
// The PDF back end of generated documents: A4 pages, one column of
// left-aligned text in a system font that covers Chinese (other scripts fall
// back to fonts that have them, see pdf_fonts.hpp), line breaking by
// a width budget (ASCII 1 unit, everything else 2), pictures centred and
// scaled down to fit with a caption under each, and a new page whenever the
// next line or picture would enter the bottom margin.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "chat_files/document_model.hpp"
#include "core/result.hpp"

namespace velmora::chat_files {

// Page geometry in points, as 32-bit floats like the layout computes them.
inline constexpr float kPdfPageWidth = 595.2756f;
inline constexpr float kPdfPageHeight = 841.8898f;
inline constexpr float kPdfMargin = 56.69292f;
inline constexpr float kPdfTopY = 785.19696f;
inline constexpr float kPdfTextWidth = 481.88983f;
inline constexpr float kPdfMaxImageHeight = 288.0f;

// The lines of one block or caption for a width budget.
std::vector<std::string> wrap_pdf_text(std::string_view text, std::size_t budget);

// A code line with each tab replaced by the spaces up to the next stop of
// kCodeTabWidth characters.
inline constexpr std::size_t kCodeTabWidth = 4;
std::string expand_code_tabs(std::string_view line);

// The system's font candidates, in the order they are tried.
std::vector<std::filesystem::path> pdf_font_candidates();

// The written file and what the answer warns about: characters that no
// font on the system can draw.
struct WrittenPdf {
  std::string bytes;
  std::vector<std::string> warnings;
};

// The warning for characters no font has (listed as U+XXXX, the first 20).
std::string missing_glyphs_warning(const std::vector<char32_t>& characters);

// The whole PDF file; "未找到可用于生成 PDF 的系统字体" when no candidate font
// can be used, or the picture checks' texts.
core::Result<WrittenPdf> write_pdf_document(const PreparedDocument& document,
                                            const std::vector<std::filesystem::path>& font_candidates);

}  // namespace velmora::chat_files
