/*
 * Wraps text into lines of a given width and picks font sizes so that the result fits a field, a
 * pair of columns or a box. Widths and heights are in EMU while sizes and line heights are in
 * points, so height sums convert through kEmuPerPoint. Lines are broken by break_lines and checked
 * with line_width, which share one width estimate. Text that is too large is handled in three
 * ways: a field fails, a pair of columns shrinks down to a floor, and a box region shrinks and is
 * then cut with a note.
 */
#include "presentation/text_blocks.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "presentation/text_measure.hpp"

namespace velmora::presentation {
namespace {

constexpr std::int64_t kIndentWidth = 304800;
constexpr std::string_view kEllipsis = "…";

// Returns at least one piece: "" gives one empty piece, and "a\n" gives "a" and "". A carriage
// return stays in the text, which is why append_paragraphs normalizes line endings first.
std::vector<std::string> split_at_line_feeds(std::string_view text) {
  std::vector<std::string> pieces(1);
  for (char c : text) {
    if (c == '\n')
      pieces.emplace_back();
    else
      pieces.back().push_back(c);
  }
  return pieces;
}

// Counts size + 6 points per line and 4 per paragraph, the same figures fit_text_pair returns as
// line_height and spacing, so they must change together. Three lines at 20 pt take 3 * 26 + 4 = 82
// points.
std::int64_t paragraphs_height(const std::vector<TextParagraph>& list, int size) {
  std::int64_t points = 0;
  for (const auto& paragraph : list) points += static_cast<std::int64_t>(paragraph.lines.size()) * (size + 6) + 4;
  return points * kEmuPerPoint;
}

bool any_wider(const std::vector<std::string>& lines, std::int64_t limit, int size) {
  return std::ranges::any_of(lines, [&](const std::string& line) { return line_width(line, size) > limit; });
}

// At least 1 even when usable is zero or negative, so fit_text_region can take lines.back() after
// cutting. A height of 50 points holds 2 lines of 18.
std::int64_t line_capacity(std::int64_t usable, int line_height) {
  const std::int64_t unit = static_cast<std::int64_t>(line_height) * kEmuPerPoint;
  return std::max<std::int64_t>(std::max(usable, unit) / unit, 1);
}

// Ends the last kept line with an ellipsis, cutting clusters until it fits.
void ellipsize(std::string& line, std::int64_t limit, int size) {
  line += kEllipsis;
  while (line_width(line, size) > limit) {
    // The line ends with the ellipsis on every pass, so its bytes are stripped before the text is
    // split. Dropping whole clusters keeps a base letter and its combining marks together.
    auto clusters = grapheme_clusters(std::string_view(line).substr(0, line.size() - kEllipsis.size()));
    // Not even the ellipsis alone fits, so the line ends up empty.
    if (clusters.empty()) {
      line.clear();
      return;
    }
    clusters.pop_back();
    line.clear();
    for (const auto& cluster : clusters) line += cluster;
    line += kEllipsis;
  }
}

}  // namespace

void append_paragraphs(std::vector<TextParagraph>& list, std::string_view text, bool bold, std::int64_t width,
                       int size) {
  if (text.empty()) return;
  // "a\n\nb" adds three paragraphs. The middle one holds one empty line and so takes up height,
  // whereas line_paragraphs gives such a piece no lines.
  for (const auto& piece : split_at_line_feeds(normalize_line_endings(text)))
    list.push_back(TextParagraph{.lines = break_lines(piece, width, size), .bold = bold});
}

std::vector<TextParagraph> single_paragraph(const std::vector<std::string>& lines, bool bold) {
  return {TextParagraph{.lines = lines, .bold = bold}};
}

std::vector<TextParagraph> line_paragraphs(std::string_view text) {
  std::vector<TextParagraph> out;
  // An empty piece is a paragraph without a run.
  for (auto& piece : split_at_line_feeds(text)) {
    TextParagraph paragraph;
    if (!piece.empty()) paragraph.lines.push_back(std::move(piece));
    out.push_back(std::move(paragraph));
  }
  return out;
}

std::vector<TextParagraph> rewrap_paragraphs(const std::vector<TextParagraph>& paragraphs, std::int64_t width,
                                             int size) {
  std::vector<TextParagraph> out;
  for (const auto& paragraph : paragraphs) {
    // all_of is also true for a paragraph without lines, so both forms of blank paragraph are
    // dropped here.
    const bool blank = std::ranges::all_of(
        paragraph.lines, [](const std::string& line) { return core::trim_unicode(line).empty(); });
    if (blank) continue;
    std::string joined;
    // break_lines keeps the spaces at a break on the earlier line, so joining without a separator
    // restores the wrapped text.
    for (const auto& line : paragraph.lines) joined += line;
    out.push_back(TextParagraph{.lines = break_lines(joined, paragraph.indent ? width - kIndentWidth : width, size),
                                .bullet = paragraph.bullet,
                                .indent = paragraph.indent,
                                .bold = paragraph.bold});
  }
  return out;
}

core::Result<std::vector<std::string>> fit_text_field(std::string_view text, std::int64_t width,
                                                      std::size_t max_lines, int size, std::string_view label) {
  auto lines = break_lines(text, width, size);
  // break_lines has already wrapped to this same limit, so a line exceeds it only when a single
  // cluster is wider than the limit.
  if (any_wider(lines, width - 101600, size))
    return core::fail(std::string(label) + " contains an unbreakable text sequence that cannot fit at " +
                      std::to_string(size) + " pt");
  if (lines.size() > max_lines)
    return core::fail(std::string(label) + " needs " + std::to_string(lines.size()) + " lines; maximum is " +
                      std::to_string(max_lines) + " at " + std::to_string(size) +
                      " pt. Shorten it or move detail into body/notes");
  return lines;
}

TextPairFit fit_text_pair(const std::vector<TextParagraph>& first, const std::vector<TextParagraph>& second,
                          std::int64_t width, std::int64_t max_height, int start_size) {
  int size = start_size;
  while (true) {
    auto a = rewrap_paragraphs(first, width, size);
    auto b = rewrap_paragraphs(second, width, size);
    const bool fits = paragraphs_height(a, size) <= max_height && paragraphs_height(b, size) <= max_height;
    // At 18 pt the columns are returned even if they are still too tall, so the caller can get
    // more than max_height. A start size of 18 or less is tried just once.
    if (fits || size <= 18)
      return TextPairFit{
          .first = std::move(a), .second = std::move(b), .size = size, .line_height = size + 6, .spacing = 4};
    --size;
  }
}

core::Result<TextRegion> fit_text_region(std::string_view text, const RegionBox& box, std::string_view label) {
  TextRegion region;
  region.frame = box.frame;
  region.size = box.start_size;
  region.line_height = box.line_spacing;
  if (text.empty()) return region;
  const int minimum = box.start_size >= 20 ? 12 : 10;
  const std::int64_t inner = box.frame.w - 101600 < 12701 ? 12700 : box.frame.w - 101600;
  // In a narrow box this wraps wider than inner allows, so the loop below may reject every size
  // and leave the decision to the looser check after it.
  const std::int64_t wrap = std::max<std::int64_t>(box.frame.w, 203200);
  const std::int64_t usable = box.frame.h - 50800;
  for (int size = box.start_size; size >= minimum; --size) {
    // Follows the box's spacing but stays between size + 3 and size + 6. With spacing 24, size 22
    // gives 25, size 20 gives 24 and size 14 gives 20.
    const int line_height = std::max(std::min(size + 6, box.line_spacing), size + 3);
    auto lines = break_lines(text, wrap, size);
    const std::int64_t capacity = line_capacity(usable, line_height);
    if (!any_wider(lines, inner, size) && static_cast<std::int64_t>(lines.size()) <= capacity) {
      region.lines = std::move(lines);
      region.size = size;
      region.line_height = line_height;
      return region;
    }
  }
  auto lines = break_lines(text, wrap, minimum);
  if (any_wider(lines, std::max<std::int64_t>(box.frame.w - 101600, 101600), minimum))
    return core::fail(std::string(label) + " contains an unbreakable text sequence that cannot fit even at " +
                      std::to_string(minimum) + " pt");
  region.size = minimum;
  // Tighter than the loop may have used, so some text still fits uncut: at 12 pt, 90 usable points
  // hold 5 lines of 18 but 6 lines of 15.
  region.line_height = minimum + 3;
  const auto capacity = static_cast<std::size_t>(line_capacity(usable, region.line_height));
  if (lines.size() > capacity) {
    lines.resize(capacity);
    ellipsize(lines.back(), inner, minimum);
    // Keeps the full trimmed text, not just the part that was cut off.
    region.overflow_note = std::string(label) + ": " + std::string(core::trim_unicode(text));
  }
  region.lines = std::move(lines);
  return region;
}

std::vector<std::string> item_overflow_notes(const std::vector<ItemBox>& items) {
  std::vector<std::string> notes;
  for (const auto& item : items) {
    for (const TextRegion* region : {&item.title, &item.value, &item.body})
      if (region->overflow_note) notes.push_back(*region->overflow_note);
  }
  return notes;
}

std::vector<PresentationItem> bullets_as_items(const std::vector<std::string>& bullets) {
  std::vector<PresentationItem> items;
  for (const auto& bullet : bullets) {
    PresentationItem item;
    item.title = bullet;
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace velmora::presentation
