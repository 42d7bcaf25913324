/*
 * Validates a presentation, then plans its slides one after another into output pages with fixed
 * boxes, font sizes and wrapped lines. A planner object per input slide picks the layout, reserves
 * regions for title, items, body and image, and splits long body text over continuation pages. The
 * steps depend on each other: elements shrink the text regions before the body is paginated, and
 * the image is placed once the page count is known. All planners append to one shared plan and one
 * shared image set, and the first failure ends the build.
 */
#include "presentation/deck_builder.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "presentation/canvas_planner.hpp"
#include "presentation/colors.hpp"
#include "presentation/deck_validation.hpp"
#include "presentation/image_checks.hpp"
#include "presentation/item_regions.hpp"
#include "presentation/slide_geometry.hpp"
#include "presentation/text_blocks.hpp"
#include "presentation/text_measure.hpp"

namespace velmora::presentation {
namespace {

using L = LayoutKind;

// Whitespace-only text counts as missing, so it reserves no space and adds no notes.
bool blank(const std::optional<std::string>& text) { return !text || core::trim_unicode(*text).empty(); }

// The facts about one input slide that geometry depends on.
struct SlideFlags {
  bool subtitle = false;  // s
  bool takeaway = false;  // t
  bool image = false;     // g
  bool caption = false;   // c
};

L choose_layout(const ChatPresentationSlide& s, std::size_t index) {
  // An explicit layout wins over every rule below, even on the first slide; an unknown name falls
  // back to Content.
  if (s.layout) return layout_from_name(*s.layout).value_or(L::Content);
  const std::size_t items = s.items.size();
  const std::size_t bullets = s.bullets.size();
  const auto all_items = [&](auto member) {
    return std::ranges::all_of(s.items, [&](const PresentationItem& item) { return (item.*member).has_value(); });
  };
  // The order of these tests decides overlapping cases. Four items that all have values become
  // Metrics even if they also have bodies; without the values they become Process, and if one body
  // is missing, Grid.
  if (index == 0) return L::Cover;
  if (items == 2) return L::Comparison;
  if (items == 0 && (s.leftTitle || s.rightTitle)) return L::Comparison;
  if ((items == 3 || items == 4) && all_items(&PresentationItem::value)) return L::Metrics;
  if (items == 6) return L::Grid;
  if (items >= 3 && items <= 5) return all_items(&PresentationItem::body) ? L::Process : L::Grid;
  if (bullets >= 3 && bullets <= 6) return L::Grid;
  if (bullets == 2) return L::Comparison;
  if (s.takeaway) return L::Insight;
  if (s.imageAttachmentId) return L::ImageRight;
  // Two to six bullets have returned already, so this sees one bullet or seven and more. The
  // slide's position alternates the look: index 2 gives Statement, index 3 gives Content.
  if (bullets >= 1) return index % 2 == 0 ? L::Statement : L::Content;
  // Counts code points rather than bytes, so 150 Chinese characters still qualify as a statement.
  if (s.body && to_code_points(*s.body).size() < 151) return L::Statement;
  return L::Content;
}

// Pages after the first cannot repeat the opening layouts, so these continue as a normal text
// page, beside the image if there is one. The other layouts continue as themselves.
L continuation_layout(L layout, bool image) {
  if (layout == L::Cover || layout == L::Section) return image ? L::ImageRight : L::Content;
  return layout;
}

Box title_box_for(L layout) {
  switch (layout) {
    case L::Cover: return {777240, 1353312, 5577840, 2240280};
    case L::Section: return {777240, 1417320, 8961120, 2057400};
    case L::ImageLeft: return {6355080, 758952, 5166360, 1051560};
    case L::ImageRight: return {749808, 758952, 5166360, 1051560};
    case L::Statement:
    case L::Insight: return {713232, 777240, 10835640, 1298448};
    default: return {713232, 786384, 10835640, 1143000};
  }
}

// Gives x, y, width and height in EMU. A subtitle pushes the top down while the bottom edge stays
// put, and a takeaway raises the bottom. For Content without a takeaway, 2633472 + 3447288 and
// 1901952 + 4178808 both end at 6080760.
Box body_region_for(L layout, const SlideFlags& f) {
  const bool s = f.subtitle, t = f.takeaway, g = f.image;
  switch (layout) {
    case L::Cover: return {822960, 4846320, 5577840, t ? 566928 : 1325880};
    case L::Section: return {822960, 4617720, 7498080, t ? 566928 : 1143000};
    case L::Content:
      return {768096, s ? 2633472 : 1901952, g ? 5230368 : 10652760,
              s ? (t ? 2377440 : 3447288) : (t ? 2926080 : 4178808)};
    case L::TwoColumn:
      return {749808, s ? 2816352 : 2212848, 5230368, 2395728 + (t ? 0 : 768096) + (s ? 0 : 603504)};
    case L::ImageLeft: return {6355080, 2724912, 5212080, t ? 2578608 : 3273552};
    case L::ImageRight: return {749808, 2724912, 5212080, t ? 2578608 : 3273552};
    case L::Statement:
    case L::Insight: {
      const std::int64_t top = s ? 2779776 : 2304288;
      const std::int64_t bottom = t ? 5266944 : 6080760;
      return {822960, top, 10195560, bottom - top};
    }
    case L::Comparison: return {822960, s ? 2743200 : 2240280, 10195560, 859536};
    // Layouts with item boxes get only a short strip for summary text above the items, whatever
    // the flags say.
    default: return {822960, 2761488, 10561320, 749808};
  }
}

int base_body_size(L layout) {
  switch (layout) {
    case L::Cover:
    case L::Section: return 19;
    case L::Statement: return 24;
    default: return 22;
  }
}

int title_start_size(L layout) {
  switch (layout) {
    case L::Cover: return 46;
    case L::Section: return 40;
    case L::Content:
    case L::TwoColumn:
    case L::ImageLeft:
    case L::ImageRight: return 32;
    case L::Statement:
    case L::Insight: return 38;
    default: return 34;
  }
}

std::int64_t eyebrow_width(L layout) {
  switch (layout) {
    case L::Cover: return 5577840;
    case L::Section: return 8961120;
    case L::ImageLeft:
    case L::ImageRight: return 5166360;
    default: return 10835640;
  }
}

std::int64_t takeaway_width(L layout) {
  switch (layout) {
    case L::Cover:
    case L::Section: return 5486400;
    case L::Content:
    case L::TwoColumn: return 10469880;
    case L::ImageLeft:
    case L::ImageRight: return 4983480;
    case L::Statement:
    case L::Insight: return 10012680;
    default: return 9144000;
  }
}

Box element_box(const PresentationElement& e) {
  return Box{percent_to_emu_x(e.x), percent_to_emu_y(e.y), percent_to_emu_x(e.width), percent_to_emu_y(e.height)};
}

// Shrinks a text region so that it keeps clear of the custom elements that overlap it.
Box shrink_around(Box region, const std::vector<PresentationElement>& elements) {
  // Elements are handled in list order and each one sees the region as already shrunk, so an
  // element cleared by an earlier cut changes nothing more.
  for (const auto& element : elements) {
    const Box e = element_box(element);
    if (!boxes_overlap(region, e)) continue;
    // A wide enough element that starts far to the right narrows the region. The 5138928 minimum
    // leaves a column of at least 4937760 after the 201168 gap.
    if (e.w >= 109728 && element.y < 65 && e.x >= region.x + 5138928) {
      region.w = e.x - region.x - 201168;
    } else if (element.y >= 50 && region.y < e.y) {
      // An element at 4800600 under a region starting at 2304288 leaves a height of 4800600 -
      // 2304288 - 146304 = 2350008.
      const std::int64_t distance = e.y - region.y - 146304;
      region.h = distance >= 512065 ? distance : 365760;
    }
  }
  return region;
}

// Side bars beside the title or body move left of the box they mark.
void move_side_bars(std::vector<PresentationElement>& elements, const Box& title_box, const Box& body_region,
                    bool body_counts) {
  for (auto& e : elements) {
    // Only thin upright shapes count as side bars: at most 3% wide and at least three times as
    // high as wide, both in percent units.
    if ((e.kind != "rect" && e.kind != "line") || !(e.width <= 3) || !(e.height >= 3 * e.width)) continue;
    const double before = e.x;
    double new_x = before;
    // Both tests compare the bar's original x, so moving it for the title does not hide it from
    // the body test, and the leftmost result wins. With a box edge at 6%, a bar 0.5 wide at 5.8
    // moves to 4.5; the result stops at 0.
    const auto test = [&](const Box& box) {
      const double left = static_cast<double>(box.x) * 100.0 / kSlideWidth;
      const double top = static_cast<double>(box.y) * 100.0 / kSlideHeight;
      const double bottom = static_cast<double>(box.bottom()) * 100.0 / kSlideHeight;
      const bool near = before >= left - 1.5 && before <= left + 1.5;
      const bool overlaps = e.y < bottom && top < static_cast<double>(e.y) + e.height;
      if (near && overlaps) new_x = std::min(new_x, std::max(0.0, left - e.width - 1));
    };
    test(title_box);
    if (body_counts) test(body_region);
    e.x = static_cast<float>(new_x);
  }
}

// Makes room for the takeaway strip. Every element starting at 65% or lower moves up by the same
// amount, which keeps their arrangement; the shift is never negative, so a band that already ends
// 182880 EMU above the strip stays.
void lift_lower_band(std::vector<PresentationElement>& elements, L layout, bool image) {
  const auto lower = elements_in_lower_band(elements);
  if (lower.empty()) return;
  double band_bottom = 0;
  for (const auto* e : lower) band_bottom = std::max(band_bottom, static_cast<double>(e->y) + e->height);
  const Box strip = takeaway_frame(layout, image);
  const double shift = std::max(0.0, band_bottom - static_cast<double>(strip.y - 182880) * 100.0 / kSlideHeight);
  for (auto& e : elements)
    if (e.y >= 65) e.y = static_cast<float>(e.y - shift);
}

// Plans one input slide and is used for a single run() call. Steps pass their results on through
// members, so their order in run() matters.
class SlidePlanner {
 public:
  SlidePlanner(const ChatPresentation& deck, std::size_t index, const TrustedImages& trusted,
               PresentationDeckPlan& plan, EmbeddedImageSet& images)
      : deck_(deck),
        source_(deck.slides[index]),
        slide_(source_),
        index_(index),
        label_("Slide " + std::to_string(index + 1)),
        trusted_(trusted),
        plan_(plan),
        images_(images) {}

  core::Result<void> run() {
    layout_ = choose_layout(slide_, index_);
    auto main = resolve_slide_images(slide_, label_, trusted_, images_);
    VELMORA_TRY(main);
    main_image_ = *main;
    // Copied before the canvas branch, so the plan handed to that planner already holds the images
    // collected up to this slide.
    plan_.images = images_.images;
    if (layout_ == L::Canvas) return plan_canvas_slide(source_, index_, main_image_, trusted_, plan_);
    if (layout_ == L::Comparison) {
      auto sides = normalize_comparison_sides(slide_, label_);
      VELMORA_TRY(sides);
      // Must be read before the move below: it records that normalization turned the authored
      // bullets into items.
      items_from_bullets_ = !source_.bullets.empty() && sides->bullets.empty();
      slide_ = std::move(*sides);
    }
    flags_.image = slide_.imageAttachmentId.has_value();
    if ((layout_ == L::ImageLeft || layout_ == L::ImageRight) && !flags_.image)
      return fail_slide(": image-left/image-right requires imageAttachmentId");
    // From here on, a slide with an image is Cover, ImageLeft or ImageRight. A Grid slide with an
    // image becomes ImageRight, and its items are then written as body paragraphs instead of
    // boxes.
    if (flags_.image && layout_ != L::Cover && layout_ != L::ImageLeft && layout_ != L::ImageRight) {
      layout_ = L::ImageRight;
      warn(": layout changed to image-right to keep the image and all text within separate slide regions");
    }
    flags_.takeaway = slide_.takeaway.has_value();
    flags_.caption = slide_.imageCaption.has_value();
    // The deck subtitle stands in only on the first slide. An empty slide subtitle there still
    // blocks it, because the field is present.
    subtitle_ = slide_.subtitle ? *slide_.subtitle : (index_ == 0 ? deck_.subtitle.value_or("") : "");
    flags_.subtitle = !subtitle_.empty();
    // Needs the final layout and image flag, so it follows the switch to ImageRight.
    continuation_ = continuation_layout(layout_, flags_.image);

    title_box_ = title_box_for(layout_);
    // In the Editorial style the title spans the slide above both text and image, but only when
    // the author placed no frame or elements that it could cross.
    if ((layout_ == L::ImageLeft || layout_ == L::ImageRight) && plan_.style == DesignStyle::Editorial &&
        !slide_.imageFrame && slide_.elements.empty())
      title_box_ = {749808, 758952, 10725912, 1051560};
    if (title_box_.right() > kSlideWidth) return fail_slide(": title geometry leaves slide bounds");

    // The bullets are cleared once they are items; otherwise the body step would print them a
    // second time above the grid.
    if (layout_ == L::Grid && slide_.items.empty() && !slide_.bullets.empty()) {
      slide_.items = bullets_as_items(slide_.bullets);
      slide_.bullets.clear();
      items_from_bullets_ = true;
    }
    if (is_structured(layout_)) {
      auto items = plan_items();
      VELMORA_TRY(items);
    }
    body_region_ = body_region_for(layout_, flags_);
    second_region_ = body_region_;
    // The right column starts at 6144768, which leaves 164592 after the left one ending at 749808
    // + 5230368 = 5980176.
    if (layout_ == L::TwoColumn) second_region_.x = 6144768;
    // Must run before the body step, which wraps and paginates against the shrunk regions. The
    // image step comes last because it needs the page count and the pages that hold text.
    plan_elements();
    auto body = plan_body();
    VELMORA_TRY(body);
    if (flags_.image) {
      auto placed = place_image();
      VELMORA_TRY(placed);
    }
    return make_pages();
  }

 private:
  // The text is joined to the label without a separator, so it must bring its own colon or space.
  std::unexpected<std::string> fail_slide(std::string_view rest) const { return core::fail(label_ + std::string(rest)); }
  void warn(std::string_view rest) { plan_.warnings.push_back(label_ + std::string(rest)); }

  core::Result<void> plan_items() {
    const std::size_t n = slide_.items.size();
    struct ItemRange {
      std::size_t low, high;
      std::string_view name, text;
    };
    // The initial range is the Metrics one; the other structured layouts replace it.
    ItemRange range{2, 4, "Metrics", "2–4"};
    if (layout_ == L::Process) range = {3, 5, "Process", "3–5"};
    if (layout_ == L::Comparison) range = {2, 2, "Comparison", "exactly 2"};
    if (layout_ == L::Grid) range = {3, 6, "Grid", "3–6"};
    if (n < range.low || n > range.high)
      return core::fail(label_ + ": " + std::string(range.name) + " layout requires " + std::string(range.text) + " items");
    // Full-width rows are for three authored grid items with a body and no value, and nothing else
    // competing for space. It checks the source bullets because the working copy's may have been
    // turned into items and cleared.
    const bool rows =
        layout_ == L::Grid && n == 3 && plan_.style == DesignStyle::Editorial && slide_.elements.empty() &&
        source_.bullets.empty() && blank(slide_.body) && blank(slide_.leftTitle) && blank(slide_.leftBody) &&
        blank(slide_.rightTitle) && blank(slide_.rightBody) &&
        std::ranges::all_of(slide_.items, [](const PresentationItem& item) {
          return !blank(item.body) && (!item.value || item.value->empty());
        });
    const ItemRegionFlags flags{.subtitle = flags_.subtitle,
                                .items_from_bullets = items_from_bullets_,
                                .rows = rows,
                                .takeaway = flags_.takeaway};
    auto boxes = plan_item_regions(slide_.items, layout_, flags, source_, label_);
    VELMORA_TRY(boxes);
    items_ = std::move(*boxes);
    if (layout_ == L::Comparison && !item_overflow_notes(items_).empty())
      warn(": comparison text exceeds the panel; full text is preserved in speaker notes");
    return {};
  }

  void plan_elements() {
    elements_ = slide_.elements;
    const bool body_counts = !blank(slide_.body) || !source_.bullets.empty();
    // Bars move first, then the lower band, and the regions shrink last, so the text avoids the
    // elements where they will finally stand.
    move_side_bars(elements_, title_box_, body_region_, body_counts);
    if (layout_ != L::Cover && layout_ != L::Section && flags_.takeaway)
      lift_lower_band(elements_, layout_, flags_.image);
    body_region_ = shrink_around(body_region_, elements_);
    second_region_ = shrink_around(second_region_, elements_);
  }

  core::Result<void> plan_body() {
    const Box continuation_region = body_region_for(continuation_, flags_);
    body_size_ = std::max(base_body_size(layout_), base_body_size(continuation_));
    // One wrapping has to serve the first page and the continuation pages, so it uses the narrower
    // of the two regions.
    const std::int64_t wrap = std::min(body_region_.w, continuation_region.w);
    std::vector<TextParagraph> first, second;
    if (slide_.body) append_paragraphs(first, *slide_.body, false, wrap, body_size_);
    // Bullet lines break 304800 earlier to leave room for the indent, and the width check below
    // subtracts the same amount.
    for (const auto& bullet : slide_.bullets)
      first.push_back(TextParagraph{
          .lines = break_lines(bullet, wrap - 304800, body_size_), .bullet = true, .indent = true, .bold = false});
    // Structured layouts draw items in their own boxes; elsewhere the items become paragraphs,
    // with title and value in bold.
    if (!is_structured(layout_)) {
      for (const auto& item : slide_.items) {
        append_paragraphs(first, item.title, true, wrap, body_size_);
        if (item.value) append_paragraphs(first, *item.value, true, wrap, body_size_);
        if (item.body) append_paragraphs(first, *item.body, false, wrap, body_size_);
      }
    }
    if (slide_.leftTitle) append_paragraphs(first, *slide_.leftTitle, true, wrap, body_size_);
    if (slide_.leftBody) append_paragraphs(first, *slide_.leftBody, false, wrap, body_size_);
    // Outside TwoColumn the right column is appended to the first list, so the second stays empty
    // and produces no text of its own.
    auto& right = layout_ == L::TwoColumn ? second : first;
    if (slide_.rightTitle) append_paragraphs(right, *slide_.rightTitle, true, wrap, body_size_);
    if (slide_.rightBody) append_paragraphs(right, *slide_.rightBody, false, wrap, body_size_);
    if (layout_ != L::TwoColumn && (slide_.leftTitle || slide_.leftBody || slide_.rightTitle || slide_.rightBody))
      warn(": column fields are rendered in reading order in the text area");
    if (is_structured(layout_) && (slide_.body || !slide_.bullets.empty())) {
      std::size_t lines = 0;
      for (const auto& paragraph : first) lines += paragraph.lines.size();
      // Counts wrapped lines at the starting size, so one long bullet that breaks into three lines
      // is refused too.
      if (lines > 2)
        return fail_slide(": structured layouts allow at most two summary lines above their items; shorten the "
                          "summary or move detail to item bodies/notes");
    }
    // A line still too wide after breaking holds a sequence that cannot be split. This is checked
    // at the starting size, before the fit below may choose another.
    for (const auto* column : {&first, &second}) {
      for (const auto& paragraph : *column) {
        const std::int64_t limit = wrap - 101600 - (paragraph.indent ? 304800 : 0);
        for (const auto& line : paragraph.lines)
          if (line_width(line, body_size_) > limit)
            return core::fail(label_ + ": an unbreakable text sequence cannot fit at " + std::to_string(body_size_) +
                              " pt; shorten it");
      }
    }
    // Both columns are fitted together and share one size, line height and spacing. The lower of
    // the two region heights is used, so the result suits first and later pages.
    auto fit = fit_text_pair(first, second, wrap, std::min(body_region_.h, continuation_region.h), body_size_);
    body_size_ = fit.size;
    line_height_ = fit.line_height;
    spacing_ = fit.spacing;
    // The first page has the region left by the elements; later pages have the height of the
    // continuation layout.
    auto first_pages = paginate_paragraphs(std::move(fit.first), body_region_.h, continuation_region.h,
                                           line_height_, line_height_, spacing_);
    VELMORA_TRY(first_pages);
    auto second_pages = paginate_paragraphs(std::move(fit.second), second_region_.h, continuation_region.h,
                                            line_height_, line_height_, spacing_);
    VELMORA_TRY(second_pages);
    first_pages_ = std::move(*first_pages);
    second_pages_ = std::move(*second_pages);
    // The columns paginate separately: 3 left pages and 1 right page give 3 output slides, with
    // the right column empty on the last two.
    pages_ = std::max(first_pages_.size(), second_pages_.size());
    if (layout_ == L::Comparison && pages_ >= 2)
      return fail_slide(": comparison summary cannot fit above both panels; shorten the summary or move detail to "
                        "notes");
    // The limit counts output pages, so a deck with few input slides can still reach it through
    // long text.
    if (plan_.slides.size() + pages_ > kMaxOutputSlides)
      return core::fail("Presentation exceeds 60 output slides; condense source content");
    return {};
  }

  // Caption and takeaway each take height from the image. On a cover the height falls from 4480560
  // to 3977640 with a caption, 3794760 with a takeaway and 3154680 with both.
  Box image_area() const {
    const bool c = flags_.caption, t = flags_.takeaway;
    if (layout_ == L::Cover)
      return {6537960, 1353312, 4800600, c ? (t ? 3154680 : 3977640) : (t ? 3794760 : 4480560)};
    const std::int64_t h = c ? (t ? 2816352 : 3337560) : (t ? 3456432 : 3822192);
    return {layout_ == L::ImageLeft ? 749808 : 6355080, 1993392, 5166360, h};
  }

  // Lists the boxes of the text this slide really has. It reads the paginated columns, so an empty
  // body region does not block an authored image frame.
  std::vector<Box> image_obstacles() const {
    std::vector<Box> obstacles{title_box_};
    const bool cover = layout_ == L::Cover;
    if (!blank(slide_.eyebrow))
      obstacles.push_back(cover ? Box{822960, 795528, 5669280, 310896} : Box{749808, 393192, 8229600, 274320});
    if (flags_.subtitle) {
      if (cover)
        obstacles.push_back({822960, 3977640, 5486400, 777240});
      else
        obstacles.push_back({layout_ == L::ImageLeft ? 6382512 : 749808, 1865376, 5074920, 713232});
    }
    const auto has_text = [](const std::vector<std::vector<TextParagraph>>& pages) {
      return std::ranges::any_of(pages, [](const auto& page) { return !page.empty(); });
    };
    if (has_text(first_pages_)) obstacles.push_back(body_region_);
    if (has_text(second_pages_)) obstacles.push_back(second_region_);
    if (!blank(slide_.takeaway)) {
      if (cover)
        obstacles.push_back({822960, 5504688, 5669280, 658368});
      else
        obstacles.push_back({layout_ == L::ImageLeft ? 6355080 : 749808, 5468112, 5166360, 658368});
    }
    return obstacles;
  }

  bool frame_stays(const Box& frame, const TrustedImage& image) const {
    // An authored frame is kept only on a single page, because the obstacles describe the first
    // page's layout and continuation pages may place text elsewhere.
    if (pages_ != 1) return false;
    if (slide_.imageCaption) {
      // A caption needs 585216 under the frame, and that space must end by 6446520; a frame ending
      // at 5861304 just passes.
      if (frame.bottom() + 585216 > 6446520) return false;
      if (!fit_text_field(*slide_.imageCaption, frame.w, 2, 13, label_ + " imageCaption")) return false;
    }
    // Tests the picture as it will sit inside the frame, so unused frame margins may overlap text.
    // The caption band keeps the full frame width.
    const Box fitted = contain_image(frame, image.width, image.height);
    const Box band{frame.x, frame.bottom() + 109728, frame.w, 585216 - 109728};
    for (const Box& obstacle : image_obstacles()) {
      if (boxes_overlap(fitted, obstacle)) return false;
      if (slide_.imageCaption && boxes_overlap(band, obstacle)) return false;
    }
    return true;
  }

  core::Result<void> place_image() {
    const TrustedImage& image = trusted_.at(*slide_.imageAttachmentId);
    const Box area = image_area();
    std::optional<Box> placement;
    if (slide_.imageFrame) {
      const Box frame = frame_to_emu(*slide_.imageFrame);
      if (frame_stays(frame, image))
        placement = frame;
      else
        warn(": 已调整图片位置，为标题、正文和结论留出独立空间");
    }
    // Reached without an authored frame or after one was rejected; a rejected frame costs a
    // warning, not the slide.
    if (!placement) {
      const bool contained = plan_.style == DesignStyle::Editorial && !slide_.imageFrame &&
                             (layout_ == L::ImageLeft || layout_ == L::ImageRight);
      placement = contained ? contain_image(area, image.width, image.height) : area;
    }
    placement_ = placement;
    if (slide_.imageCaption) {
      // Wrapped to the final placement width, so this must follow the choice of box.
      auto caption = fit_text_field(*slide_.imageCaption, placement->w, 2, 13, label_ + " imageCaption");
      VELMORA_TRY(caption);
      caption_ = std::move(*caption);
    }
    return {};
  }

  core::Result<std::vector<std::string>> fit_title(L page_layout, const Box& box) const {
    const std::size_t max_lines = page_layout == L::Cover || page_layout == L::Section ? 3 : 2;
    // Steps down by 2 and ends at 18, where it either fits or fails. A line takes size + 9 points:
    // two lines at 32 pt need 2 × 41 × 12700 = 1041400, which fits the Content title height of
    // 1143000.
    for (int size = title_start_size(page_layout);; size = std::max(size - 2, 18)) {
      auto lines = break_lines(slide_.title, box.w, size);
      bool ok = lines.size() <= max_lines &&
                static_cast<std::int64_t>(lines.size()) * (size + 9) * kEmuPerPoint <= box.h &&
                std::ranges::none_of(lines, [&](const auto& l) { return line_width(l, size) > box.w - 101600; });
      // Avoids a short last line by trying a smaller size when it fills less than a quarter of the
      // box. At 18 pt this is waived, so it cannot make a title fail.
      if (ok && size != 18 && lines.size() >= 2) ok = line_width(lines.back(), size) >= box.w / 4;
      if (ok) {
        // The size is returned through a member that the next call overwrites, so the caller must
        // read it at once.
        title_size_ = size;
        return lines;
      }
      if (size == 18)
        return fail_slide(" title exceeds the safe title area even at 18 pt; shorten the title or move detail into "
                          "subtitle/body");
    }
  }

  core::Result<std::vector<std::string>> fit_subtitle(L page_layout) const {
    std::int64_t width = flags_.image ? 5212080 : 10789920;
    std::int64_t height = 662432;
    switch (page_layout) {
      case L::Cover: width = 5486400, height = 726440; break;
      case L::Section: width = 7863840, height = 680720; break;
      case L::ImageLeft:
      case L::ImageRight: width = 5074920; break;
      case L::Statement:
      case L::Insight: width = 10789920, height = 644144; break;
      default: break;
    }
    // Steps down by 1 to 12. Two cover lines at 21 pt need 736600 and miss the 726440 limit, while
    // 20 pt needs 711200 and fits.
    for (int size = page_layout == L::Cover || page_layout == L::Section ? 21 : 17;; --size) {
      auto lines = break_lines(subtitle_, width, size);
      const bool ok =
          lines.size() <= 2 &&
          static_cast<std::int64_t>(lines.size()) * (size * kEmuPerPoint + 101600) <= height &&
          std::ranges::none_of(lines, [&](const auto& l) { return line_width(l, size) > width - 101600; });
      if (ok) {
        subtitle_size_ = size;
        return lines;
      }
      if (size <= 12) return fail_slide(" subtitle exceeds the safe text area even at 12 pt; shorten it");
    }
  }

  // Joins the author's notes and the comparison text that did not fit its panel, separated by a
  // blank line; with neither, the slide gets no notes.
  std::optional<std::string> slide_notes() const {
    std::vector<std::string> parts;
    if (!blank(slide_.notes)) parts.emplace_back(core::trim_unicode(*slide_.notes));
    const auto overflow = item_overflow_notes(items_);
    if (!overflow.empty()) {
      std::string part = "版面适配保留的完整比较细节：\n";
      for (std::size_t i = 0; i < overflow.size(); ++i) part += (i ? "\n" : "") + overflow[i];
      parts.push_back(std::move(part));
    }
    if (parts.empty()) return std::nullopt;
    std::string notes = parts[0];
    for (std::size_t i = 1; i < parts.size(); ++i) notes += "\n\n" + parts[i];
    return notes;
  }

  core::Result<void> make_pages() {
    const auto notes = slide_notes();
    std::optional<std::string> background;
    if (slide_.backgroundColor) background = normalize_hex_color(*slide_.backgroundColor).value_or("");
    for (std::size_t page = 0; page < pages_; ++page) {
      const L page_layout = page == 0 ? layout_ : continuation_;
      PlannedSlide out;
      // The first page keeps the title box chosen in run(), which may be the wide Editorial one. A
      // changed continuation layout has its own box, so the title is fitted again on each page.
      out.title_box = shrink_around(page_layout == layout_ ? title_box_ : title_box_for(page_layout), elements_);
      auto title = fit_title(page_layout, out.title_box);
      VELMORA_TRY(title);
      out.title_lines = std::move(*title);
      out.title_size = title_size_;
      if (flags_.subtitle) {
        auto subtitle = fit_subtitle(page_layout);
        VELMORA_TRY(subtitle);
        out.subtitle_lines = std::move(*subtitle);
        out.subtitle_size = subtitle_size_;
      } else {
        out.subtitle_size = page_layout == L::Cover || page_layout == L::Section ? 21 : 17;
      }
      // Eyebrow and takeaway appear on the first page only, while notes, items, image, caption and
      // elements repeat on every page.
      if (page == 0 && slide_.eyebrow) {
        auto eyebrow = fit_text_field(*slide_.eyebrow, eyebrow_width(layout_), 1, 14, label_ + " eyebrow");
        VELMORA_TRY(eyebrow);
        out.eyebrow_lines = std::move(*eyebrow);
      }
      if (page == 0 && slide_.takeaway) {
        auto takeaway = fit_text_field(*slide_.takeaway, takeaway_width(layout_), is_structured(layout_) ? 1 : 2, 16,
                                       label_ + " takeaway");
        VELMORA_TRY(takeaway);
        out.takeaway_lines = std::move(*takeaway);
      }
      out.notes = notes;
      if (page < first_pages_.size()) out.body = first_pages_[page];
      if (page < second_pages_.size()) out.right_body = second_pages_[page];
      out.items = items_;
      out.caption_lines = caption_;
      out.image_placement = placement_;
      out.main_image = main_image_;
      out.elements = elements_;
      out.background = background;
      out.source_slide = index_;
      out.page = page;
      out.body_region = body_region_;
      out.second_region = second_region_;
      out.line_height = line_height_;
      out.paragraph_spacing = spacing_;
      out.body_size = body_size_;
      out.layout = page_layout;
      plan_.slides.push_back(std::move(out));
    }
    if (pages_ >= 2)
      warn(": dense content requires " + std::to_string(pages_) +
           " readable slides; condense the authored content before final delivery");
    return {};
  }

  const ChatPresentation& deck_;
  // The input as authored, kept beside the working copy below, which loses bullets and gains items
  // during planning. It is declared first because the copy is initialized from it.
  const ChatPresentationSlide& source_;
  ChatPresentationSlide slide_;
  std::size_t index_;
  std::string label_;
  const TrustedImages& trusted_;
  PresentationDeckPlan& plan_;
  EmbeddedImageSet& images_;

  L layout_ = L::Content;
  L continuation_ = L::Content;
  SlideFlags flags_;
  std::string subtitle_;
  std::optional<std::size_t> main_image_;
  bool items_from_bullets_ = false;
  Box title_box_;
  Box body_region_;
  Box second_region_;
  std::vector<ItemBox> items_;
  std::vector<PresentationElement> elements_;
  std::vector<std::vector<TextParagraph>> first_pages_;
  std::vector<std::vector<TextParagraph>> second_pages_;
  std::size_t pages_ = 1;
  int body_size_ = 22;
  int line_height_ = 28;
  int spacing_ = 4;
  std::optional<Box> placement_;
  std::vector<std::string> caption_;
  // Mutable because the const fitting methods report the chosen size here, next to the lines they
  // return.
  mutable int title_size_ = 0;
  mutable int subtitle_size_ = 0;
};

}  // namespace

core::Result<PresentationDeckPlan> build_presentation_deck(const ChatPresentation& presentation,
                                                           const TrustedImages& trusted_images) {
  auto choices = validate_presentation(presentation);
  VELMORA_TRY(choices);
  PresentationDeckPlan plan;
  plan.accent = std::move(choices->accent);
  plan.palette = choices->palette;
  plan.style = choices->style;
  // Shared by all slides and moved into the plan after the last one.
  EmbeddedImageSet images;
  for (std::size_t i = 0; i < presentation.slides.size(); ++i) {
    // Slides run in order because each planner counts the pages already in the plan against the
    // output limit. An error discards the whole plan.
    auto planned = SlidePlanner(presentation, i, trusted_images, plan, images).run();
    VELMORA_TRY(planned);
  }
  plan.images = std::move(images.images);
  return plan;
}

}  // namespace velmora::presentation
