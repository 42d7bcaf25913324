#pragma once
// The one font of a generated PDF: parsed from a font file (face 0 of a
// collection) with HarfBuzz, text shaped into glyphs, and on save embedded
// as a subset of the glyphs used, with widths and a ToUnicode map so the
// text can be searched and copied.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace velmora::chat_files {

class PdfFont {
 public:
  // The first candidate that can be read and parsed; "未找到可用于生成 PDF
  // 的系统字体" when none can (no path is named).
  static core::Result<PdfFont> load_first(const std::vector<std::filesystem::path>& candidates);

  PdfFont(PdfFont&&) noexcept;
  PdfFont& operator=(PdfFont&&) noexcept;
  ~PdfFont();

  // The glyph codes of a shaped line as a PDF hex string body (two bytes each).
  std::string shape_hex(std::string_view text);

  // The font's PDF objects, numbered from `first_object`; the Type0 font is
  // the first of them. Appends each object's body to `objects` in order.
  core::Result<void> embed(int first_object, std::vector<std::string>& objects) const;

  // Objects embed() produces.
  static constexpr int kObjectCount = 5;

 private:
  struct Face;
  explicit PdfFont(std::unique_ptr<Face> face);
  std::unique_ptr<Face> face_;
};

}  // namespace velmora::chat_files
