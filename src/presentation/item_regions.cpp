/*
 * Prepares the items of structured slides and computes where their text goes.
 * normalize_comparison_sides folds titles, bodies and bullets into exactly two items.
 * plan_item_regions derives one box per item from the layout and flags, region_specs divides it
 * into title, body and value areas, and fit_text_region fits the text to each. Positions are
 * integers in EMU, 914400 to the inch, and the first text that fails to fit ends the whole plan.
 */
#include "presentation/item_regions.hpp"

#include <cmath>

#include "core/text.hpp"
#include "presentation/slide_geometry.hpp"
#include "presentation/text_blocks.hpp"

namespace velmora::presentation {
namespace {

bool nonblank(const std::optional<std::string>& text) { return text && !core::trim_unicode(*text).empty(); }

std::int64_t inches(double value) { return saturating_round(value * static_cast<double>(kEmuPerInch)); }

// Fills one side from its item and column fields without losing text. With item title A, column
// title B and bodies x and y, the title stays A and the body becomes x, B, y on separate lines.
core::Result<void> complete_side(PresentationItem& side, const std::optional<std::string>& column_title,
                                 const std::optional<std::string>& column_body, std::string_view label, int number) {
  std::optional<std::string> title_in_body;
  if (core::trim_unicode(side.title).empty()) {
    if (!nonblank(column_title))
      return core::fail(std::string(label) + ": comparison side " + std::to_string(number) +
                        " needs a nonblank heading");
    side.title = *column_title;
  } else if (column_title && core::trim_unicode(*column_title) != core::trim_unicode(side.title)) {
    // A column title that differs from the item's own title moves into the body; an equal one is
    // dropped.
    title_in_body = column_title;
  }
  std::string body;
  // This order is the order of the lines. side.body is itself a source, so the text is joined in a
  // separate string before being assigned.
  const std::optional<std::string>* parts[] = {&side.body, &title_in_body, &column_body};
  for (const auto* part : parts) {
    if (!nonblank(*part)) continue;
    if (!body.empty()) body += '\n';
    body += **part;
  }
  side.body = body.empty() ? std::nullopt : std::optional<std::string>(std::move(body));
  return {};
}

// Each pair of numbers after a box goes with it to fit_text_region, the larger one first.
struct RegionSpecs {
  RegionBox title;
  RegionBox body;
  RegionBox value;
};

RegionSpecs region_specs(LayoutKind layout, bool rows, const Box& b, const PresentationItem& item,
                         std::int64_t step) {
  // Without a value the body moves up into the free space. The test is for an empty string, so a
  // value of spaces still keeps its room.
  const bool no_value = !item.value || item.value->empty();
  // Rows take precedence over the layout kind. Horizontal positions are absolute here; just y and
  // h come from the box.
  if (rows) {
    return {{{987552, b.y, 3127248, b.h}, 28, 22},
            {{4352544, b.y, 7013448, b.h}, 25, 19},
            {{987552, b.y, 3127248, b.h}, 20, 16}};
  }
  switch (layout) {
    case LayoutKind::Comparison: {
      // Offset and height change by the same 365760, so the body ends 109728 above the box bottom
      // with or without a value, unless the minimum height applies.
      const std::int64_t offset = no_value ? 859536 : 1225296;
      const std::int64_t height = std::max<std::int64_t>(b.h - (no_value ? 969264 : 1335024), 365760);
      const int spacing = no_value ? 21 : 19;
      return {{{b.x + 274320, b.y + 109728, 4453128, 658368}, 23, 19},
              {{b.x + 274320, b.y + offset, 4453128, height}, spacing, no_value ? 17 : 15},
              {{b.x + 274320, b.y + 822960, 4453128, 347472}, 22, 18}};
    }
    case LayoutKind::Grid:
      return {{{b.x + 164592, b.y, 3218688, 384048}, 26, 20},
              {{b.x + 164592, b.y + (no_value ? 438912 : 658368), 3218688, no_value ? 585216 : 329184}, 22, 17},
              {{b.x + 164592, b.y + 329184, 3218688, 256032}, 18, 14}};
    case LayoutKind::Process: {
      // The body starts 1.48 inches down (1353312) and takes the rest: a box of 2.4 inches leaves
      // 0.92. The value area is centred, 283464 being half its width.
      const double extra = static_cast<double>(b.h) / kEmuPerInch - 1.48;
      return {{{b.x, b.y + 731520, b.w, 621792}, 23, 18},
              {{b.x + 36576, b.y + 1353312, step - 182880, inches(extra)}, 20, 15},
              {{b.x + (step - 109728) / 2 - 283464, b.y + 18288, 566928, 566928}, 15, 13}};
    }
    default: {  // metrics
      // The title starts at 0.68 inches to clear the value above it, which ends at 0.66, or at
      // 0.05 when there is none. The body follows 0.43 lower.
      const double j = no_value ? 0.05 : 0.68;
      return {{{b.x + 201168, b.y + inches(j), b.w - 292608, 347472}, 23, 18},
              {{b.x + 201168, b.y + inches(j + 0.43), b.w - 292608, 621792}, 18, 14},
              {{b.x + 201168, b.y + 45720, b.w - 292608, 557784}, 40, 34}};
    }
  }
}

}  // namespace

core::Result<ChatPresentationSlide> normalize_comparison_sides(const ChatPresentationSlide& slide,
                                                               std::string_view label) {
  ChatPresentationSlide out = slide;
  const bool left = nonblank(slide.leftTitle);
  const bool right = nonblank(slide.rightTitle);
  std::optional<std::string> left_title = slide.leftTitle;
  std::optional<std::string> right_title = slide.rightTitle;
  if (slide.items.size() == 2) {
    // the items are the sides
  } else if (slide.items.empty() && !left && !right && slide.bullets.size() == 2) {
    out.items = bullets_as_items(slide.bullets);
    // The bullets are now the sides; keeping them would present the same text twice.
    out.bullets.clear();
  } else if (slide.items.empty() && left && right) {
    out.items = bullets_as_items({*slide.leftTitle, *slide.rightTitle});
    // These headings are already item titles, so the local copies are dropped before complete_side
    // could add them to a body.
    left_title.reset();
    right_title.reset();
  } else {
    return core::fail(std::string(label) +
                      ": comparison requires exactly two items, both leftTitle and rightTitle, or two heading "
                      "bullets without column titles; do not mix incomplete sides");
  }
  // Bodies are read from the untouched input, and the column fields of the copy are cleared after
  // both sides have absorbed them.
  auto first = complete_side(out.items[0], left_title, slide.leftBody, label, 1);
  VELMORA_TRY(first);
  auto second = complete_side(out.items[1], right_title, slide.rightBody, label, 2);
  VELMORA_TRY(second);
  out.leftTitle.reset();
  out.leftBody.reset();
  out.rightTitle.reset();
  out.rightBody.reset();
  return out;
}

core::Result<std::vector<ItemBox>> plan_item_regions(const std::vector<PresentationItem>& items, LayoutKind layout,
                                                     const ItemRegionFlags& flags,
                                                     const ChatPresentationSlide& slide, std::string_view label) {
  if (!is_structured(layout)) return core::fail("Item text regions require a structured layout");
  const auto n = static_cast<std::int64_t>(items.size());
  // Only the process layout uses the step. Zero items would divide by zero, and a count above the
  // width would give a zero quotient anyway.
  const std::int64_t step = n == 0 || n > 10195560 ? 0 : 10195560 / n;
  std::vector<ItemBox> boxes;
  for (std::int64_t a = 0; a < n; ++a) {
    const auto& item = items[static_cast<std::size_t>(a)];
    const auto ad = static_cast<double>(a);
    Box box;
    if (flags.rows) {
      const double top = flags.subtitle ? 3.12 : 2.32;
      const double bottom = flags.takeaway ? 6.25 : 6.76;
      // The height is always split in three, whatever the item count. Without subtitle and
      // takeaway the pitch is 1.48 inches, so rows start at 2.32, 3.80 and 5.28.
      const double pitch = (bottom - top) / 3;
      box = {804672, inches(ad * pitch + top), 10561320, inches(pitch - 0.14)};
    } else if (layout == LayoutKind::Comparison) {
      const double o = flags.subtitle ? 3.0 : 2.45;
      // Room of 1.06 inches is kept for text above the sides, but not for bullets that have
      // themselves become the items.
      double t = 0;
      if (nonblank(slide.body))
        t = 1.06;
      else if (!slide.bullets.empty())
        t = flags.items_from_bullets ? 0 : 1.06;
      const double limit = flags.takeaway ? 6.24 : 6.72;
      box = {inches(ad * 5.85 + 0.9), inches(o + t), 4983480, inches(limit - (o + t))};
    } else if (layout == LayoutKind::Grid) {
      const double d = flags.takeaway ? 4.08 : 4.02;
      // Three columns, filled row by row: item index 4 lands in column 1 of row 1, at 4.79 inches
      // across.
      box = {inches(static_cast<double>(a % 3) * 3.91 + 0.88), inches(static_cast<double>(a / 3) * 1.16 + d),
             3401568, flags.takeaway ? 932688 : 1005840};
    } else if (layout == LayoutKind::Process) {
      // 12301728 is the slide width plus one gap of 109728, because the last box has no gap after
      // it. Five items give a step of 2039112 and margins of 1053084 on both sides.
      box = {(12301728 - n * step) / 2 + a * step, flags.takeaway ? 3611880 : 3493008, step - 109728,
             flags.takeaway ? 2057400 : 2194560};
    } else {
      // A single item still gets half the width. Three items share 11.55 inches less two gaps,
      // 3.73 each.
      const std::int64_t k = std::min<std::int64_t>(std::max<std::int64_t>(n, 2), 4);
      const double g = (11.55 - static_cast<double>(k - 1) * 0.18) / static_cast<double>(k);
      box = {inches((0.18 + g) * static_cast<double>(a % k) + 0.9), flags.takeaway ? 3730752 : 3639312, inches(g),
             flags.takeaway ? 1755648 : 1901952};
    }
    const auto specs = region_specs(layout, flags.rows, box, item, step);
    const std::string prefix = std::string(label) + " item " + std::to_string(a + 1) + " ";
    // Absent bodies and values are fitted as empty text, so an ItemBox always has three regions.
    auto title = fit_text_region(item.title, specs.title, prefix + "title");
    VELMORA_TRY(title);
    auto body = fit_text_region(item.body.value_or(""), specs.body, prefix + "body");
    VELMORA_TRY(body);
    auto value = fit_text_region(item.value.value_or(""), specs.value, prefix + "value");
    VELMORA_TRY(value);
    boxes.push_back(ItemBox{.box = box, .title = std::move(*title), .body = std::move(*body), .value = std::move(*value)});
  }
  return boxes;
}

}  // namespace velmora::presentation
