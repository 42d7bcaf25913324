#include "chat_files/pdf_fonts.hpp"

#include <unicode/ubidi.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <span>

#include "chat_files/text_format.hpp"
#include "core/utf8.hpp"

namespace velmora::chat_files {
namespace {

// A character that belongs to the one before it and is drawn in its font:
// combining marks, joiners, variation selectors and emoji skin tones.
bool attaches_to_previous(char32_t c) {
  const auto category = u_charType(static_cast<UChar32>(c));
  return category == U_NON_SPACING_MARK || category == U_COMBINING_SPACING_MARK || category == U_ENCLOSING_MARK ||
         u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT) ||
         u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EMOJI_MODIFIER);
}

// Shown as an emoji picture by default: a colour font is preferred, so that
// sequences (skin tones, joined emoji) stay in one font that joins them.
bool prefers_colour(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EMOJI_PRESENTATION); }

struct Scalar {
  char32_t c;
  std::size_t byte;  // where it starts in the line
};

// A stretch of the line in logical order: [begin, end) of `scalars`.
struct BidiRun {
  std::size_t begin;
  std::size_t end;
  bool right_to_left;
};

// The line's bidirectional runs in visual order (left to right on the page);
// one left-to-right run when the algorithm cannot run.
std::vector<BidiRun> visual_runs(const std::vector<Scalar>& scalars) {
  std::u16string units;
  std::vector<std::size_t> scalar_of_unit;
  for (std::size_t i = 0; i < scalars.size(); ++i) {
    const char32_t c = scalars[i].c;
    if (c >= 0x10000) {
      units += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      units += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
      scalar_of_unit.insert(scalar_of_unit.end(), 2, i);
    } else {
      units += static_cast<char16_t>(c);
      scalar_of_unit.push_back(i);
    }
  }
  scalar_of_unit.push_back(scalars.size());
  const std::vector<BidiRun> whole{{0, scalars.size(), false}};
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UBiDi, decltype(&ubidi_close)> bidi(ubidi_open(), &ubidi_close);
  if (!bidi) return whole;
  ubidi_setPara(bidi.get(), units.data(), static_cast<int32_t>(units.size()), UBIDI_DEFAULT_LTR, nullptr, &status);
  const int32_t count = ubidi_countRuns(bidi.get(), &status);
  if (U_FAILURE(status)) return whole;
  std::vector<BidiRun> runs;
  for (int32_t r = 0; r < count; ++r) {
    int32_t start = 0;
    int32_t length = 0;
    const UBiDiDirection direction = ubidi_getVisualRun(bidi.get(), r, &start, &length);
    runs.push_back({scalar_of_unit[static_cast<std::size_t>(start)],
                    scalar_of_unit[static_cast<std::size_t>(start + length)], direction == UBIDI_RTL});
  }
  return runs;
}

// Six capital letters naming the k-th embedded subset.
std::string subset_tag(std::size_t k) {
  std::string tag = "VLMR";
  tag += static_cast<char>('A' + k / 26 % 26);
  tag += static_cast<char>('A' + k % 26);
  return tag;
}

}  // namespace

PdfFonts::PdfFonts(PdfFont main) { fonts_.push_back(std::move(main)); }
PdfFonts::PdfFonts(PdfFonts&&) noexcept = default;
PdfFonts& PdfFonts::operator=(PdfFonts&&) noexcept = default;
PdfFonts::~PdfFonts() = default;

core::Result<PdfFonts> PdfFonts::load(const std::vector<std::filesystem::path>& candidates) {
  auto main = PdfFont::load_first(candidates);
  VELMORA_TRY(main);
  return PdfFonts(std::move(*main));
}

int PdfFonts::font_for(char32_t c) {
  if (fonts_[0].covers(c)) return 0;
  if (const auto known = chosen_.find(c); known != chosen_.end()) return known->second;
  if (!fallback_) fallback_ = std::make_unique<platform::FontFallback>();
  int chosen = -1;
  for (const auto& face : fallback_->faces_for(c, prefers_colour(c))) {
    if (const auto loaded = std::ranges::find(fallback_faces_, face); loaded != fallback_faces_.end()) {
      const int index = static_cast<int>(loaded - fallback_faces_.begin()) + 1;
      if (!fonts_[static_cast<std::size_t>(index)].covers(c)) continue;
      chosen = index;
      break;
    }
    if (std::ranges::find(unusable_faces_, face) != unusable_faces_.end()) continue;
    auto font = PdfFont::load(face.file, face.index);
    if (!font) {
      unusable_faces_.push_back(face);
      continue;
    }
    if (!font->covers(c)) continue;
    fonts_.push_back(std::move(*font));
    fallback_faces_.push_back(face);
    chosen = static_cast<int>(fonts_.size()) - 1;
    break;
  }
  chosen_.emplace(c, chosen);
  if (chosen < 0) missing_.push_back(c);
  return chosen;
}

const std::optional<GlyphPlacement>& PdfFonts::placement(std::size_t font, unsigned glyph) {
  const auto key = std::make_pair(font, glyph);
  if (const auto known = placement_of_.find(key); known != placement_of_.end()) return known->second;
  std::optional<GlyphPlacement> placed;
  if (auto picture = fonts_[font].glyph_picture(glyph)) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(picture->png.data());
    if (auto decoded = imaging::decode_image(std::span(bytes, picture->png.size()))) {
      pictures_.push_back(std::move(*decoded));
      placed = GlyphPlacement{pictures_.size() - 1, picture->left, picture->bottom, picture->width, picture->height};
    }
  }
  return placement_of_.emplace(key, placed).first->second;
}

PdfLine PdfFonts::line_operations(std::string_view line, std::string_view size) {
  // A control character (a tab outside code) has no glyph anywhere: it is
  // drawn as the space it stands for, which keeps byte offsets unchanged.
  std::string text(line);
  std::vector<Scalar> scalars;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const std::size_t length = core::decode_scalar_lossy(text, i, c);
    if (c < 0x20 || c == 0x7F) {
      text[i] = ' ';
      c = ' ';
    }
    scalars.push_back({c, i});
    i += length;
  }
  // The font of each character, marks and joiners staying with their base.
  std::vector<std::size_t> font_of(scalars.size(), 0);
  for (std::size_t i = 0; i < scalars.size(); ++i) {
    if (i > 0 && attaches_to_previous(scalars[i].c)) {
      font_of[i] = font_of[i - 1];
      continue;
    }
    const int chosen = font_for(scalars[i].c);
    font_of[i] = chosen < 0 ? 0 : static_cast<std::size_t>(chosen);
  }

  PdfLine drawn;
  std::size_t current = 0;
  long pen = 0;  // thousandths of the size from the line's start
  const auto byte_at = [&](std::size_t k) { return k < scalars.size() ? scalars[k].byte : text.size(); };
  for (const auto& run : visual_runs(scalars)) {
    // Split into runs of one font in logical order; a right-to-left run is
    // drawn from its logical end.
    std::vector<std::pair<std::size_t, std::size_t>> pieces;
    for (std::size_t i = run.begin; i < run.end;) {
      std::size_t j = i + 1;
      while (j < run.end && font_of[j] == font_of[i]) ++j;
      pieces.emplace_back(i, j);
      i = j;
    }
    if (run.right_to_left) std::ranges::reverse(pieces);
    for (const auto& [begin, end] : pieces) {
      const std::size_t font = font_of[begin];
      if (font != current) {
        drawn.operations += format_text(" /F{} {} Tf", font + 1, size);
        current = font;
      }
      const std::string_view piece = std::string_view(text).substr(byte_at(begin), byte_at(end) - byte_at(begin));
      const ShapedRun shaped = fonts_[font].shape_run(piece, run.right_to_left);
      // Bitmap glyphs are pictures; their text is there to be read, not seen.
      const bool invisible = fonts_[font].draws_bitmaps();
      drawn.operations += (invisible ? " 3 Tr " : " ") + shaped.show + (invisible ? " 0 Tr" : "");
      for (const auto& [x, glyph] : shaped.bitmaps) {
        if (const auto& placed = placement(font, glyph)) {
          GlyphPlacement at = *placed;
          at.left += pen + x;
          drawn.pictures.push_back(at);
        }
      }
      pen += shaped.advance;
    }
  }
  return drawn;
}

core::Result<std::string> PdfFonts::embed(std::vector<std::string>& objects) const {
  std::string entries;
  for (std::size_t k = 0; k < fonts_.size(); ++k) {
    const int first = static_cast<int>(objects.size()) + 1;
    auto embedded = fonts_[k].embed(first, subset_tag(k), objects);
    VELMORA_TRY(embedded);
    entries += format_text("/F{} {} 0 R", k + 1, first);
  }
  return entries;
}

}  // namespace velmora::chat_files
