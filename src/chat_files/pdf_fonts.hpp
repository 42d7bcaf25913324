#pragma once
// The fonts of one generated PDF. The main font (the first usable candidate,
// a CJK font on a usual system) draws every character it has; each other
// character goes to the first system font fontconfig offers that has it and
// can be embedded. A line is split into bidirectional runs (drawn in visual
// order) and then into runs of one font, each shaped on its own, so scripts
// the main font lacks (Arabic, Hebrew, Thai, emoji) keep their text.
// Colour emoji fonts (bitmaps only) are drawn as pictures with their text
// written invisibly over them. Characters no font has are drawn as the main
// font's missing-glyph box and listed for the answer's warnings.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat_files/pdf_font.hpp"
#include "core/result.hpp"
#include "imaging/image_codec.hpp"
#include "platform/system_fonts.hpp"

namespace velmora::chat_files {

// A colour glyph to draw after the line's text: which of glyph_pictures()
// and its box from the line's origin, in thousandths of the font size.
struct GlyphPlacement {
  std::size_t picture;
  long left;
  long bottom;
  long width;
  long height;
};

struct PdfLine {
  std::string operations;
  std::vector<GlyphPlacement> pictures;
};

class PdfFonts {
 public:
  // "未找到可用于生成 PDF 的系统字体" when no candidate can be used.
  static core::Result<PdfFonts> load(const std::vector<std::filesystem::path>& candidates);

  PdfFonts(PdfFonts&&) noexcept;
  PdfFonts& operator=(PdfFonts&&) noexcept;
  ~PdfFonts();

  // The text operations of one line, the main font (/F1) being selected at
  // `size` (a PDF number) when they start: font changes and TJ runs, left to
  // right.
  PdfLine line_operations(std::string_view line, std::string_view size);

  // The pictures of colour glyphs placed so far, decoded to RGBA.
  const std::vector<imaging::Picture>& glyph_pictures() const { return pictures_; }

  // Characters no font could draw, each once, in the order first met.
  const std::vector<char32_t>& missing() const { return missing_; }

  // Embeds every font used and returns the entries of the page resources'
  // font dictionary ("/F1 4 0 R/F2 9 0 R").
  core::Result<std::string> embed(std::vector<std::string>& objects) const;

 private:
  explicit PdfFonts(PdfFont main);
  // The index in fonts_ of the font that draws `c`; -1 when none has it.
  int font_for(char32_t c);
  const std::optional<GlyphPlacement>& placement(std::size_t font, unsigned glyph);

  std::vector<PdfFont> fonts_;
  std::vector<platform::FontFace> fallback_faces_;  // fonts_[k + 1] was loaded from fallback_faces_[k]
  std::vector<platform::FontFace> unusable_faces_;  // matched but without outlines to embed
  std::unique_ptr<platform::FontFallback> fallback_;  // made when a character first needs it
  std::map<char32_t, int> chosen_;
  std::vector<imaging::Picture> pictures_;
  // (font, glyph) to its picture and box from the glyph's origin; none when
  // it has no picture that decodes.
  std::map<std::pair<std::size_t, unsigned>, std::optional<GlyphPlacement>> placement_of_;
  std::vector<char32_t> missing_;
};

}  // namespace velmora::chat_files
