#pragma once
// One font of a generated PDF: parsed from a font file with HarfBuzz, text
// shaped into glyphs run by run, and on save embedded as a subset of the
// glyphs used, with widths and a ToUnicode map (each glyph cluster maps back
// to its source characters) so the text can be searched and copied.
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

  // Face `index` of one file; fails when it cannot be read or has no outlines
  // to embed (a colour bitmap font, say).
  static core::Result<PdfFont> load(const std::filesystem::path& file, int index);

  PdfFont(PdfFont&&) noexcept;
  PdfFont& operator=(PdfFont&&) noexcept;
  ~PdfFont();

  // Whether the font has a glyph of its own for `c`.
  bool covers(char32_t c) const;

  // One run of a line (one font, one direction) shaped, as the operand of a
  // TJ operator: glyph codes with the shaper's advances and offsets as
  // adjustments. A right-to-left run comes out in visual order.
  std::string shape_run(std::string_view text, bool right_to_left);

  // The font's PDF objects, numbered from `first_object`; the Type0 font is
  // the first of them. Appends each object's body to `objects` in order.
  // `tag` is the six capital letters that name the subset.
  core::Result<void> embed(int first_object, std::string_view tag, std::vector<std::string>& objects) const;

  // Objects embed() produces.
  static constexpr int kObjectCount = 5;

 private:
  struct Face;
  explicit PdfFont(std::unique_ptr<Face> face);
  std::unique_ptr<Face> face_;
};

}  // namespace velmora::chat_files
