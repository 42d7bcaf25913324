#pragma once
// One font of a generated PDF: parsed from a font file with HarfBuzz, text
// shaped into glyphs run by run, and on save embedded as a subset of the
// glyphs used, with widths and a ToUnicode map; with ActualText spans where
// that map alone would not, each shaped cluster reads back as its source
// characters, so the text can be searched and copied.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace velmora::chat_files {

// One run shaped. Lengths are in thousandths of the font size, as TJ counts.
struct ShapedRun {
  // The operators that show it: TJ arrays of glyph codes and adjustments,
  // with clusters that the glyph map cannot read back (see shape_run) each
  // inside a marked-content span carrying its text as ActualText.
  std::string show;
  long advance = 0;     // how far the run moves the pen
  // Glyphs of a colour bitmap font: where each starts from the run's start.
  std::vector<std::pair<long, unsigned>> bitmaps;
};

// A colour glyph's picture and its box from the glyph's origin.
struct GlyphPicture {
  std::string png;
  long left = 0;
  long bottom = 0;
  long width = 0;
  long height = 0;
};

class PdfFont {
 public:
  // The first candidate that can be read and parsed; "未找到可用于生成 PDF
  // 的系统字体" when none can (no path is named).
  static core::Result<PdfFont> load_first(const std::vector<std::filesystem::path>& candidates);

  // Face `index` of one file; fails when it cannot be read or has neither
  // outlines nor colour bitmaps (PNG) to draw.
  static core::Result<PdfFont> load(const std::filesystem::path& file, int index);

  PdfFont(PdfFont&&) noexcept;
  PdfFont& operator=(PdfFont&&) noexcept;
  ~PdfFont();

  // Whether the font has a glyph of its own for `c`.
  bool covers(char32_t c) const;

  // A colour bitmap font: its glyphs are drawn as pictures and its text is
  // written invisibly over them, so it still reads back.
  bool draws_bitmaps() const;
  std::optional<GlyphPicture> glyph_picture(unsigned glyph) const;

  // One run of a line (one font, one direction) shaped: glyph codes with the
  // shaper's advances and offsets as adjustments. A right-to-left run comes
  // out in visual order. Copying, searching and text extraction read each
  // shaped cluster as exactly its own characters.
  ShapedRun shape_run(std::string_view text, bool right_to_left);

  // The font's PDF objects, numbered from `first_object`; the Type0 font is
  // the first of them. Appends each object's body to `objects` in order.
  // `tag` is the six capital letters that name the subset. A bitmap font is
  // not embedded (its text is never drawn).
  core::Result<void> embed(int first_object, std::string_view tag, std::vector<std::string>& objects) const;

 private:
  struct Face;
  explicit PdfFont(std::unique_ptr<Face> face);
  std::optional<std::string_view> own_character(std::string_view cluster, unsigned glyph) const;
  std::unique_ptr<Face> face_;
};

}  // namespace velmora::chat_files
