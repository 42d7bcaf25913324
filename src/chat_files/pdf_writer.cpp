/*
 * Turns a prepared document into PDF bytes: blocks are wrapped and placed top to bottom as page
 * operations, the fonts and pictures they name become numbered objects, and the objects are joined
 * with a cross-reference table. Layout must end before fonts are embedded, because drawing a line
 * is what picks fallback fonts and collects colour glyph pictures. The names /F, /Im and /Gl with
 * a number counted from 1 tie the page operations to one resources dictionary, which is repeated
 * on each page.
 */
#include "chat_files/pdf_writer.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdio>

#include "chat_files/pdf_fonts.hpp"
#include "chat_files/text_format.hpp"
#include "core/text.hpp"
#include "platform/system_fonts.hpp"

namespace velmora::chat_files {
namespace {

// Sizes are in points, while the budget counts wrap_pdf_text units: 88 holds 88 ASCII characters
// or 44 Chinese ones.
struct TextStyle {
  float font_size;
  float line_height;
  std::size_t budget;
};

constexpr TextStyle kBodyStyle{11, 17, 88};
// A4 as its media, crop and trim boxes: 595.2756 x 841.8898 points.
constexpr std::string_view kPageBox = "[0 0 595.2756 841.8898]";

TextStyle style_of(const DocumentBlock& block) {
  switch (block.kind) {
    case BlockKind::Heading:
      if (block.level == 1) return {22, 30, 48};
      if (block.level == 2) return {17, 24, 62};
      return {14, 20, 74};
    case BlockKind::ListItem: return {11, 17, 84};
    case BlockKind::Paragraph:
    case BlockKind::CodeLine: break;
  }
  return kBodyStyle;
}

// A float as PDF writes numbers: up to five decimals, no exponent.
std::string number(float value) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%.5f", static_cast<double>(value));
  // The zeros are stripped only as far as the point, so 100 goes "100.00000", "100.", "100" and
  // keeps its own zeros. A tiny negative value ends as "-0" and is written as 0.
  std::string text(buffer);
  while (text.ends_with('0')) text.pop_back();
  if (text.ends_with('.')) text.pop_back();
  return text == "-0" ? "0" : text;
}

std::string deflate(std::string_view data) {
  // compressBound gives the worst-case length for the buffer; compress2 then overwrites size with
  // the length really used, which the resize below cuts to.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
            static_cast<uLong>(data.size()), Z_DEFAULT_COMPRESSION);
  out.resize(size);
  return out;
}

// /Length counts the data alone, not the line break put before endstream.
std::string stream(std::string_view dictionary, std::string_view data) {
  return format_text("<<{}/Length {}>>\nstream\n", dictionary, data.size()) + std::string(data) + "\nendstream";
}

// A hexadecimal string needs no escaping of brackets or backslashes in the title; the leading FEFF
// marks it as big-endian UTF-16.
std::string title_text(std::string_view title) { return "<FEFF" + utf16be_hex(title) + ">"; }

// The page operations, laid out top to bottom.
class PdfLayout {
 public:
  explicit PdfLayout(PdfFonts& fonts) : fonts_(fonts) {}

  void text_line(std::string_view line, const TextStyle& style) {
    // y_ is the top edge of the next line. From 785.2 down to the margin at 56.7, 42 body lines of
    // 17 points fit and the 43rd starts a page. A page with nothing on it is kept, so an oversized
    // item can't leave a blank page before it.
    if (y_ - style.line_height < kPdfMargin && !current_.empty()) new_page();
    const std::string size = number(style.font_size);
    const float baseline = y_ - style.font_size;
    const PdfLine drawn = fonts_.line_operations(line, size);
    // Each line selects /F1 afresh, since line_operations assumes it and may leave a fallback font
    // selected at the end of the line before.
    current_ += format_text("BT /F1 {} Tf {} {} Td{} ET\n", size, number(kPdfMargin), number(baseline), drawn.operations);
    const auto points = [&](long thousandths) { return static_cast<float>(thousandths) * style.font_size / 1000.0f; };
    for (const auto& glyph : drawn.pictures) {
      // Pictures can't be painted inside a text object, so they follow ET. Their boxes scale with
      // the font size: 500 thousandths at 22 points are 11 points.
      current_ += format_text("q {} 0 0 {} {} {} cm /Gl{} Do Q\n", number(points(glyph.width)), number(points(glyph.height)),
                              number(kPdfMargin + points(glyph.left)), number(baseline + points(glyph.bottom)),
                              glyph.picture + 1);
    }
    y_ -= style.line_height;
  }

  void picture(std::size_t index, const LoadedImage& image, std::string_view caption) {
    const auto width = static_cast<float>(image.width);
    const auto height = static_cast<float>(image.height);
    // At most 0.75 points per pixel, less when the width or height limit demands it. A 400 x 400
    // picture gets min(1.20, 0.75), then min(0.72, 0.75), so it is drawn 288 x 288 points.
    float scale = std::min(kPdfTextWidth / width, 0.75f);
    scale = std::min(kPdfMaxImageHeight / height, scale);
    const float drawn_width = width * scale;
    const float drawn_height = height * scale;
    const auto lines = wrap_pdf_text(caption, kBodyStyle.budget);
    // The caption lines are counted with the picture so that the two stay on one page where they
    // fit. An empty caption still counts as one line.
    if (y_ - (static_cast<float>(lines.size()) * kBodyStyle.line_height + drawn_height) < kPdfMargin && !current_.empty()) {
      new_page();
    }
    // PDF places a picture by its lower left corner, so y_ moves down first and then serves as
    // both that corner and the top of the caption.
    y_ -= drawn_height;
    const float x = (kPdfTextWidth - drawn_width) * 0.5f + kPdfMargin;
    current_ += format_text("q {} 0 0 {} {} {} cm /Im{} Do Q\n", number(drawn_width), number(drawn_height), number(x),
                            number(y_), index + 1);
    for (const auto& line : lines) text_line(line, kBodyStyle);
  }

  std::vector<std::string> finish() {
    // The open page is added even when empty, so a document without items still has one page. The
    // layout is used up afterwards.
    pages_.push_back(std::move(current_));
    return std::move(pages_);
  }

 private:
  void new_page() {
    pages_.push_back(std::move(current_));
    current_.clear();
    y_ = kPdfTopY;
  }

  PdfFonts& fonts_;
  std::vector<std::string> pages_;
  std::string current_;
  float y_ = kPdfTopY;
};

// Returns one object, or two when there is an alpha channel. The mask is referred to as
// first_object + 1, so the caller must append the results together, with the first one numbered
// first_object.
std::vector<std::string> image_objects(const imaging::Picture& picture, int first_object) {
  std::string colour;
  std::string alpha;
  const std::size_t pixels = std::size_t{picture.width} * picture.height;
  colour.reserve(pixels * 3);
  for (std::size_t i = 0; i < pixels; ++i) {
    const auto* p = picture.pixels.data() + i * picture.channels;
    colour.append(reinterpret_cast<const char*>(p), 3);
    if (picture.channels == 4) alpha += static_cast<char>(p[3]);
  }
  const std::string size = format_text("/Width {}/Height {}/BitsPerComponent 8", picture.width, picture.height);
  std::vector<std::string> objects;
  const std::string mask = picture.channels == 4 ? format_text("/SMask {} 0 R", first_object + 1) : "";
  objects.push_back(stream("/Type/XObject/Subtype/Image" + size + "/ColorSpace/DeviceRGB/Filter/FlateDecode" + mask,
                           deflate(colour)));
  if (picture.channels == 4) {
    objects.push_back(stream("/Type/XObject/Subtype/Image" + size + "/ColorSpace/DeviceGray/Filter/FlateDecode",
                             deflate(alpha)));
  }
  return objects;
}

std::string assemble(const std::vector<std::string>& objects) {
  std::string file = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Offsets count from the start of the file and must be taken before the object is appended.
    // The object at index i has number i + 1.
    offsets.push_back(file.size());
    file += format_text("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
  }
  const std::size_t xref = file.size();
  // Entry 0 is the head of the free list, hence one entry more than there are objects.
  file += format_text("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  for (const std::size_t offset : offsets) {
    char entry[24];
    // The format fixes an entry at 20 bytes, line end included, so the padding and the space
    // before the line break matter.
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    file += entry;
  }
  file += format_text("trailer\n<</Size {}/Root 1 0 R/Info 2 0 R>>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
  return file;
}

}  // namespace

std::vector<std::string> wrap_pdf_text(std::string_view text, std::size_t budget) {
  // Blank text gives one empty line, so it still takes up its height on the page.
  if (core::trim_unicode(text).empty()) return {""};
  std::vector<std::string> lines;
  std::string current;
  std::size_t units = 0;
  const auto finish_line = [&] {
    lines.emplace_back(core::trim_unicode_end(current));
    current.clear();
    units = 0;
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    const std::size_t cost = lead < 0x80 ? 1 : 2;
    // Lines break between any two characters, not at words. With 87 of 88 units used, a Chinese
    // character costing 2 moves to the next line. A character wider than the whole budget still
    // gets a line, as an empty line is never finished here.
    if (units + cost > budget && !current.empty()) finish_line();
    current.append(text.substr(i, length));
    units += cost;
    i += length;
  }
  finish_line();
  return lines;
}

std::string expand_code_tabs(std::string_view line) {
  std::string out;
  std::size_t column = 0;
  for (const char c : line) {
    if (c == '\t') {
      // At column 5 this gives 4 - 1 = 3 spaces, up to column 8; a tab already on a stop gives the
      // full 4.
      const std::size_t spaces = kCodeTabWidth - column % kCodeTabWidth;
      out.append(spaces, ' ');
      column += spaces;
      continue;
    }
    out.push_back(c);
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++column;  // one per character, not per byte
  }
  return out;
}

std::vector<std::filesystem::path> pdf_font_candidates() {
  return platform::cjk_font_candidates(platform::process_environment());
}

std::string missing_glyphs_warning(const std::vector<char32_t>& characters) {
  constexpr std::size_t kListed = 20;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < std::min(characters.size(), kListed); ++i) {
    names.push_back("U+" + hex_digits(static_cast<std::uint32_t>(characters[i]), characters[i] > 0xFFFF ? 6 : 4));
  }
  if (characters.size() > kListed) names.emplace_back("…");
  // The count covers all the characters, even those beyond the 20 listed.
  return format_text("PDF 中有 {} 个字符在系统字体中都没有字形，显示为空框：{}", characters.size(),
                     core::join_texts(names, "、"));
}

core::Result<WrittenPdf> write_pdf_document(const PreparedDocument& document,
                                            const std::vector<std::filesystem::path>& font_candidates) {
  auto fonts = PdfFonts::load(font_candidates);
  VELMORA_TRY(fonts);
  PdfLayout layout(*fonts);
  for (const auto& item : document.items) {
    if (item.block) {
      const TextStyle style = style_of(*item.block);
      // A font draws no tab: code keeps its indentation as spaces.
      const std::string text =
          item.block->kind == BlockKind::CodeLine ? expand_code_tabs(item.block->text) : item.block->text;
      for (const auto& line : wrap_pdf_text(text, style.budget)) layout.text_line(line, style);
    } else {
      layout.picture(item.image_index, *document.images[item.image_index], item.caption);
    }
  }
  const std::vector<std::string> pages = layout.finish();

  // Objects: 1 catalog, 2 info, 3 page tree, then the font, the pictures and
  // one page with its content per page.
  std::vector<std::string> objects(3);
  // Indexes 0 to 2 are reserved before embed runs, because new objects are numbered from
  // objects.size() + 1.
  objects[1] = "<</Title" + title_text(document.title) + "/Producer(Velmora)>>";
  auto font_entries = fonts->embed(objects);
  VELMORA_TRY(font_entries);
  std::string xobjects;
  const auto add_pictures = [&](const std::vector<imaging::Picture>& pictures, std::string_view prefix) {
    for (std::size_t i = 0; i < pictures.size(); ++i) {
      const int first = static_cast<int>(objects.size()) + 1;
      xobjects += format_text("/{}{} {} 0 R", prefix, i + 1, first);
      for (auto& object : image_objects(pictures[i], first)) objects.push_back(std::move(object));
    }
  };
  // /Im numbers come from image_index during layout, so document.pixels must be in the same order
  // as document.images.
  add_pictures(document.pixels, "Im");
  add_pictures(fonts->glyph_pictures(), "Gl");
  const std::string resources = format_text("<</Font<<{}>>/XObject<<{}>>>>", *font_entries, xobjects);
  std::string kids;
  for (const auto& content : pages) {
    const int page = static_cast<int>(objects.size()) + 1;
    kids += format_text("{} 0 R ", page);
    const std::string box(kPageBox);
    // The content stream is pushed straight after its page, which is why it can be named page + 1
    // here.
    objects.push_back(format_text("<</Type/Page/Parent 3 0 R/MediaBox{0}/CropBox{0}/TrimBox{0}/Resources{1}/Contents {2} 0 R>>",
                                  box, resources, page + 1));
    objects.push_back(stream("", content));
  }
  objects[0] = "<</Type/Catalog/Pages 3 0 R>>";
  // The page tree waits until now because the page numbers depend on how many font and picture
  // objects came before.
  objects[2] = format_text("<</Type/Pages/Kids[{}]/Count {}>>", kids, pages.size());
  WrittenPdf written{assemble(objects), {}};
  if (!fonts->missing().empty()) written.warnings.push_back(missing_glyphs_warning(fonts->missing()));
  return written;
}

}  // namespace velmora::chat_files
