#include "chat_files/pdf_font.hpp"

#include <hb-ot.h>
#include <hb-subset.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <set>

#include "chat_files/text_format.hpp"
#include "core/hex.hpp"
#include "core/shared_library.hpp"
#include "core/utf8.hpp"

namespace velmora::chat_files {
namespace {

// HarfBuzz is opened by the first font a PDF loads, not linked: with the
// font, picture and GLib libraries it needs it would otherwise be loaded by
// every run.
#define VELMORA_HARFBUZZ_FUNCTIONS(X)                                                                                \
  X(hb_blob_create_or_fail) X(hb_blob_destroy) X(hb_blob_get_data) X(hb_blob_get_length) X(hb_buffer_add_utf8)       \
  X(hb_buffer_create) X(hb_buffer_destroy) X(hb_buffer_get_glyph_infos) X(hb_buffer_get_glyph_positions)             \
  X(hb_buffer_guess_segment_properties) X(hb_buffer_set_direction) X(hb_face_create) X(hb_face_destroy)              \
  X(hb_face_get_glyph_count) X(hb_face_get_upem) X(hb_face_reference_blob) X(hb_face_reference_table)                \
  X(hb_font_create) X(hb_font_destroy) X(hb_font_get_glyph_extents) X(hb_font_get_glyph_h_advance)                   \
  X(hb_font_get_h_extents) X(hb_font_get_nominal_glyph) X(hb_ot_color_glyph_reference_png) X(hb_ot_color_has_png)    \
  X(hb_ot_name_get_utf8) X(hb_set_add) X(hb_shape) X(hb_subset_input_create_or_fail) X(hb_subset_input_destroy)      \
  X(hb_subset_input_glyph_set) X(hb_subset_input_set_flags) X(hb_subset_or_fail)

struct HarfbuzzFunctions {
  VELMORA_HARFBUZZ_FUNCTIONS(VELMORA_LIBRARY_FIELD)
};

const core::LoadedFunctions<HarfbuzzFunctions>& harfbuzz() {
  static core::LibraryOnFirstUse<HarfbuzzFunctions> library([] {
    return core::load_functions<HarfbuzzFunctions>(
        "the font shaping library", {VELMORA_HARFBUZZ_SONAME, VELMORA_HARFBUZZ_SUBSET_SONAME},
        [](core::LibraryLoader& loader, HarfbuzzFunctions& functions) {
          VELMORA_HARFBUZZ_FUNCTIONS(VELMORA_LIBRARY_RESOLVE)
        });
  });
  return library.get();
}

struct BlobDeleter {
  void operator()(hb_blob_t* blob) const { harfbuzz().hb_blob_destroy(blob); }
};
struct FaceDeleter {
  void operator()(hb_face_t* face) const { harfbuzz().hb_face_destroy(face); }
};
struct FontDeleter {
  void operator()(hb_font_t* font) const { harfbuzz().hb_font_destroy(font); }
};
using BlobPtr = std::unique_ptr<hb_blob_t, BlobDeleter>;
using FacePtr = std::unique_ptr<hb_face_t, FaceDeleter>;
using FontPtr = std::unique_ptr<hb_font_t, FontDeleter>;

bool has_table(hb_face_t* face, hb_tag_t tag) {
  BlobPtr table(harfbuzz().hb_face_reference_table(face, tag));
  return harfbuzz().hb_blob_get_length(table.get()) > 0;
}

std::string stream_object(std::string_view dictionary, std::string_view data) {
  return format_text("<<{}/Length {}>>\nstream\n", dictionary, data.size()) + std::string(data) + "\nendstream";
}

}  // namespace

struct PdfFont::Face {
  BlobPtr blob;
  FacePtr face;
  FontPtr font;
  bool cff = false;
  bool bitmaps = false;  // colour PNG glyphs, no outlines
  unsigned upem = 1000;
  std::string postscript_name;
  // Glyph id to the text the ToUnicode map gives it, fixed by its first use
  // (see shape_run).
  std::map<hb_codepoint_t, std::string> used;
};

PdfFont::PdfFont(std::unique_ptr<Face> face) : face_(std::move(face)) {}
PdfFont::PdfFont(PdfFont&&) noexcept = default;
PdfFont& PdfFont::operator=(PdfFont&&) noexcept = default;
PdfFont::~PdfFont() = default;

core::Result<PdfFont> PdfFont::load_first(const std::vector<std::filesystem::path>& candidates) {
  for (const auto& path : candidates) {
    if (auto font = load(path, 0)) return font;
  }
  return core::fail("未找到可用于生成 PDF 的系统字体");
}

core::Result<PdfFont> PdfFont::load(const std::filesystem::path& file, int index) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return core::fail("font cannot be read");
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if ((!in.good() && !in.eof()) || bytes.empty() || index < 0) return core::fail("font cannot be read");
  // Every other use of the library goes through a font loaded here.
  if (!harfbuzz().ok()) return core::fail(harfbuzz().error);
  auto face = std::make_unique<Face>();
  face->blob.reset(harfbuzz().hb_blob_create_or_fail(bytes.data(), static_cast<unsigned>(bytes.size()),
                                                     HB_MEMORY_MODE_DUPLICATE, nullptr, nullptr));
  if (!face->blob) return core::fail("font cannot be read");
  face->face.reset(harfbuzz().hb_face_create(face->blob.get(), static_cast<unsigned>(index)));
  const bool outlines = has_table(face->face.get(), HB_TAG('g', 'l', 'y', 'f')) ||
                        has_table(face->face.get(), HB_TAG('C', 'F', 'F', ' '));
  face->bitmaps = !outlines && harfbuzz().hb_ot_color_has_png(face->face.get());
  if (harfbuzz().hb_face_get_glyph_count(face->face.get()) == 0 || !(outlines || face->bitmaps) ||
      !has_table(face->face.get(), HB_TAG('c', 'm', 'a', 'p'))) {
    return core::fail("font has nothing to draw with");
  }
  face->cff = has_table(face->face.get(), HB_TAG('C', 'F', 'F', ' '));
  face->upem = std::max(1u, harfbuzz().hb_face_get_upem(face->face.get()));
  face->font.reset(harfbuzz().hb_font_create(face->face.get()));
  char name[128] = {};
  unsigned length = sizeof name - 1;
  harfbuzz().hb_ot_name_get_utf8(face->face.get(), HB_OT_NAME_ID_POSTSCRIPT_NAME, HB_LANGUAGE_INVALID, &length, name);
  std::string postscript;
  for (const char c : std::string_view(name, length)) {
    if (c > 0x20 && c < 0x7F && c != '/' && c != '(' && c != ')' && c != '<' && c != '>' && c != '[' && c != ']' &&
        c != '{' && c != '}' && c != '%') {
      postscript += c;
    }
  }
  face->postscript_name = postscript.empty() ? "Font" : postscript;
  face->used[0] = "";
  return PdfFont(std::move(face));
}

bool PdfFont::covers(char32_t c) const {
  hb_codepoint_t glyph = 0;
  return harfbuzz().hb_font_get_nominal_glyph(face_->font.get(), c, &glyph) && glyph != 0;
}

bool PdfFont::draws_bitmaps() const { return face_->bitmaps; }

std::optional<GlyphPicture> PdfFont::glyph_picture(unsigned glyph) const {
  BlobPtr png(harfbuzz().hb_ot_color_glyph_reference_png(face_->font.get(), glyph));
  unsigned length = 0;
  const char* data = harfbuzz().hb_blob_get_data(png.get(), &length);
  hb_glyph_extents_t extents{};
  if (length == 0 || !harfbuzz().hb_font_get_glyph_extents(face_->font.get(), glyph, &extents)) return std::nullopt;
  const double scale = 1000.0 / face_->upem;
  return GlyphPicture{std::string(data, length), std::lround(extents.x_bearing * scale),
                      std::lround((extents.y_bearing + extents.height) * scale), std::lround(extents.width * scale),
                      std::lround(-extents.height * scale)};
}

// The character of `cluster` whose nominal glyph in the font is `glyph`, as
// its UTF-8 bytes; none when the glyph stands for no single character there.
std::optional<std::string_view> PdfFont::own_character(std::string_view cluster, unsigned glyph) const {
  for (std::size_t at = 0; at < cluster.size();) {
    char32_t c = 0;
    const std::size_t length = core::decode_scalar_lossy(cluster, at, c);
    hb_codepoint_t nominal = 0;
    if (harfbuzz().hb_font_get_nominal_glyph(face_->font.get(), c, &nominal) && nominal == glyph) {
      return cluster.substr(at, length);
    }
    at += length;
  }
  return std::nullopt;
}

ShapedRun PdfFont::shape_run(std::string_view text, bool right_to_left) {
  std::unique_ptr<hb_buffer_t, decltype(&hb_buffer_destroy)> buffer(harfbuzz().hb_buffer_create(),
                                                                    harfbuzz().hb_buffer_destroy);
  harfbuzz().hb_buffer_add_utf8(buffer.get(), text.data(), static_cast<int>(text.size()), 0,
                                static_cast<int>(text.size()));
  harfbuzz().hb_buffer_set_direction(buffer.get(), right_to_left ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
  harfbuzz().hb_buffer_guess_segment_properties(buffer.get());
  harfbuzz().hb_shape(face_->font.get(), buffer.get(), nullptr, 0);
  unsigned count = 0;
  const hb_glyph_info_t* glyphs = harfbuzz().hb_buffer_get_glyph_infos(buffer.get(), &count);
  const hb_glyph_position_t* positions = harfbuzz().hb_buffer_get_glyph_positions(buffer.get(), nullptr);

  // A cluster runs from its start to the next larger cluster start.
  std::vector<unsigned> starts;
  for (unsigned i = 0; i < count; ++i) starts.push_back(glyphs[i].cluster);
  std::ranges::sort(starts);
  const auto cluster_end = [&](unsigned start) {
    const auto next = std::ranges::upper_bound(starts, start);
    return next == starts.end() ? static_cast<unsigned>(text.size()) : *next;
  };

  // Positions in thousandths of the font size, as TJ counts them. The PDF pen
  // moves by each glyph's width from the W array; the adjustments move it to
  // where the shaper put the glyph (its pen position and horizontal offset).
  const double scale = 1000.0 / face_->upem;
  std::vector<double> placed(count);
  double pen = 0;  // where the shaper's pen is
  for (unsigned i = 0; i < count; ++i) {
    placed[i] = pen + positions[i].x_offset * scale;
    pen += positions[i].x_advance * scale;
  }
  long drawn = 0;  // where the PDF pen is
  ShapedRun run;
  bool array_open = false;
  const auto open_array = [&] {
    if (!array_open) run.show += run.show.empty() ? "[" : " [";
    array_open = true;
  };
  const auto close_array = [&] {
    if (array_open) run.show += "]TJ";
    array_open = false;
  };
  const auto move_to = [&](double target) {
    const long step = std::lround(target - static_cast<double>(drawn));
    if (step != 0) {
      open_array();
      run.show += format_text("{}", -step);
    }
    drawn += step;
  };
  const auto draw = [&](unsigned i) {
    move_to(placed[i]);
    open_array();
    if (face_->bitmaps) run.bitmaps.emplace_back(drawn, glyphs[i].codepoint);
    run.show += "<" + hex_digits(glyphs[i].codepoint & 0xFFFF, 4) + ">";
    drawn += std::lround(harfbuzz().hb_font_get_glyph_h_advance(face_->font.get(), glyphs[i].codepoint) * scale);
  };
  for (unsigned i = 0; i < count;) {
    // One cluster: the glyphs that share its start, drawn together.
    const unsigned start = glyphs[i].cluster;
    unsigned end = i + 1;
    while (end < count && glyphs[end].cluster == start) ++end;
    const std::string_view cluster = text.substr(start, cluster_end(start) - start);
    // The glyph map gives each glyph one text for the whole file, fixed by its
    // first use: the character it is the font's own glyph for, else (a
    // cluster of one glyph, such as a ligature) the cluster's text.
    std::vector<unsigned> order(end - i);
    std::vector<std::size_t> character_at(end - i, std::string_view::npos);
    for (unsigned k = i; k < end; ++k) {
      order[k - i] = k;
      const auto own = own_character(cluster, glyphs[k].codepoint);
      if (own) character_at[k - i] = static_cast<std::size_t>(own->data() - cluster.data());
      face_->used.try_emplace(glyphs[k].codepoint,
                              own ? std::string(*own) : end - i == 1 ? std::string(cluster) : std::string());
    }
    // Readers take a right-to-left run's glyphs from its end. A cluster whose
    // glyphs each stand for one of its characters (a base and its marks) is
    // drawn in that reading order, so the map spells it; the positions stay
    // the shaper's.
    if (right_to_left && std::ranges::find(character_at, std::string_view::npos) == character_at.end()) {
      std::ranges::sort(order, std::ranges::greater(), [&](unsigned k) { return character_at[k - i]; });
    }
    // A cluster reads back from the map when its glyphs' texts, in reading
    // order, spell exactly its text; any other (a reordered or composed
    // cluster, a glyph first mapped for other text) carries its own text in
    // an ActualText span, so no later use of a glyph reads another
    // cluster's characters.
    std::string mapped;
    for (unsigned n = 0; n < order.size(); ++n) {
      mapped += face_->used.at(glyphs[order[right_to_left ? order.size() - 1 - n : n]].codepoint);
    }
    const bool reads_back = mapped == cluster;
    if (!reads_back) {
      close_array();
      run.show += format_text("{}/Span<</ActualText<FEFF{}>>>BDC", run.show.empty() ? "" : " ", utf16be_hex(cluster));
    }
    for (const unsigned k : order) draw(k);
    if (!reads_back) {
      close_array();
      run.show += " EMC";
    }
    i = end;
  }
  move_to(pen);
  close_array();
  run.advance = drawn;
  return run;
}

core::Result<void> PdfFont::embed(int first_object, std::string_view tag, std::vector<std::string>& objects) const {
  // The subset program; none for a bitmap font, whose text is invisible.
  std::string program;
  if (!face_->bitmaps) {
    std::unique_ptr<hb_subset_input_t, decltype(&hb_subset_input_destroy)> input(
        harfbuzz().hb_subset_input_create_or_fail(), harfbuzz().hb_subset_input_destroy);
    if (!input) return core::fail("font subset failed");
    hb_set_t* glyphs = harfbuzz().hb_subset_input_glyph_set(input.get());
    for (const auto& [glyph, text] : face_->used) harfbuzz().hb_set_add(glyphs, glyph);
    harfbuzz().hb_subset_input_set_flags(input.get(), HB_SUBSET_FLAGS_RETAIN_GIDS);
    FacePtr subset(harfbuzz().hb_subset_or_fail(face_->face.get(), input.get()));
    if (!subset) return core::fail("font subset failed");
    BlobPtr blob(face_->cff ? harfbuzz().hb_face_reference_table(subset.get(), HB_TAG('C', 'F', 'F', ' '))
                            : harfbuzz().hb_face_reference_blob(subset.get()));
    unsigned length = 0;
    const char* data = harfbuzz().hb_blob_get_data(blob.get(), &length);
    if (length == 0) return core::fail("font subset failed");
    program.assign(data, length);
  }
  const auto program_length = program.size();

  const int cid_font = first_object + 1;
  const int descriptor = first_object + 2;
  const int font_file = first_object + 3;
  const int to_unicode = program.empty() ? first_object + 3 : first_object + 4;
  // A subset carries its tag; a font that is not embedded goes by its own name.
  const std::string name = program.empty() ? face_->postscript_name : std::string(tag) + "+" + face_->postscript_name;
  const auto scaled = [&](hb_position_t v) { return static_cast<long>(std::lround(v * 1000.0 / face_->upem)); };

  std::string widths = "[";
  for (const auto& [glyph, text] : face_->used) {
    widths += format_text("{} [{}] ", glyph, scaled(harfbuzz().hb_font_get_glyph_h_advance(face_->font.get(), glyph)));
  }
  widths += "]";
  hb_font_extents_t extents{};
  harfbuzz().hb_font_get_h_extents(face_->font.get(), &extents);

  objects.push_back(format_text("<</Type/Font/Subtype/Type0/BaseFont/{}/Encoding/Identity-H/DescendantFonts[{} 0 R]/ToUnicode {} 0 R>>",
                                name, cid_font, to_unicode));
  objects.push_back(format_text(
      "<</Type/Font/Subtype/{}/BaseFont/{}/CIDSystemInfo<</Registry(Adobe)/Ordering(Identity)/Supplement 0>>/FontDescriptor {} 0 R/DW 1000/W {}{}>>",
      face_->cff ? "CIDFontType0" : "CIDFontType2", name, descriptor, widths,
      face_->cff ? "" : "/CIDToGIDMap/Identity"));
  const std::string file_entry =
      program.empty() ? "" : format_text("/{} {} 0 R", face_->cff ? "FontFile3" : "FontFile2", font_file);
  objects.push_back(format_text(
      "<</Type/FontDescriptor/FontName/{}/Flags 4/FontBBox[-1000 {} 2000 {}]/ItalicAngle 0/Ascent {}/Descent {}/CapHeight {}/StemV 80{}>>",
      name, scaled(extents.descender), scaled(extents.ascender), scaled(extents.ascender), scaled(extents.descender),
      scaled(extents.ascender), file_entry));
  if (!program.empty()) {
    objects.push_back(
        stream_object(face_->cff ? "/Subtype/CIDFontType0C" : format_text("/Length1 {}", program_length), program));
  }
  std::string cmap =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n/CIDSystemInfo <</Registry (Adobe) /Ordering (UCS) /Supplement 0>> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  std::vector<std::pair<hb_codepoint_t, std::string>> mapped;
  for (const auto& [glyph, text] : face_->used) {
    if (!text.empty()) mapped.emplace_back(glyph, text);
  }
  for (std::size_t at = 0; at < mapped.size(); at += 100) {
    const std::size_t n = std::min<std::size_t>(100, mapped.size() - at);
    cmap += format_text("{} beginbfchar\n", n);
    for (std::size_t k = at; k < at + n; ++k) {
      cmap += "<" + hex_digits(mapped[k].first & 0xFFFF, 4) + "> <" + utf16be_hex(mapped[k].second) + ">\n";
    }
    cmap += "endbfchar\n";
  }
  cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend";
  objects.push_back(stream_object("", cmap));
  return {};
}

}  // namespace velmora::chat_files
