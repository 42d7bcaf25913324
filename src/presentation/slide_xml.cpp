/*
 * Turns one planned slide into the XML text of its slide part. write_slide_xml finds the source
 * slide behind the plan entry and hands both to a SlideWriter, which settles the colours first,
 * then writes the background and either the canvas content or a designed layout. Wrapped lines,
 * sizes and boxes come from the plan, while captions, flags and canvas images are also read from
 * the source. Shapes are appended to one string, and later ones paint over earlier ones, so the
 * order of calls is part of the design. A missing picture or frame ends the work with an error
 * instead of a partial slide.
 */
#include "presentation/slide_xml.hpp"

#include <cmath>
#include <cstdio>

#include "presentation/colors.hpp"
#include "presentation/custom_elements_xml.hpp"
#include "presentation/slide_geometry.hpp"
#include "presentation/text_blocks.hpp"
#include "presentation/xml_parts.hpp"

namespace velmora::presentation {
namespace {

using L = LayoutKind;
using S = DesignStyle;

struct SlideColors {
  ThemePalette palette;
  bool dark_opening = false;
  std::string background;
  std::string title;
  std::string muted;
  std::string body;
  std::string accent;
};

// Columns follow the palette name and rows the style: Technical with "Dark" reads kTable[1][1],
// "0D1A29". Any other palette name takes the third column and any other style the last row;
// slide_colors asks for a colour with the four listed styles alone, so that row serves Brutalist.
std::string_view dark_opening_color(S style, std::string_view palette_name) {
  const int column = palette_name == "Warm" ? 0 : palette_name == "Dark" ? 1 : 2;
  static constexpr std::string_view kTable[4][3] = {{"30271F", "0B111B", "172033"},
                                                    {"273440", "0D1A29", "102238"},
                                                    {"211D24", "080A10", "11131B"},
                                                    {"211F1B", "050505", "111111"}};
  const int row = style == S::Editorial ? 0 : style == S::Technical ? 1 : style == S::Cinematic ? 2 : 3;
  return kTable[row][column];
}

// Settles the colours once per slide. A background set on the slide wins over everything: it rules
// out the dark opening and swaps the plan's palette for the light or dark one, so that text and
// panels suit it. The accent stays the plan's in every case.
SlideColors slide_colors(const PlannedSlide& slide, const PresentationDeckPlan& plan) {
  SlideColors c;
  c.palette = plan.palette;
  if (slide.background)
    c.palette = *palette_for_theme(contrast_text_color(*slide.background) != "FFFFFF" ? "light" : "dark");
  c.dark_opening = (slide.layout == L::Cover || slide.layout == L::Section) && !slide.background &&
                   (plan.style == S::Editorial || plan.style == S::Technical || plan.style == S::Cinematic ||
                    plan.style == S::Brutalist);
  if (slide.background)
    c.background = *slide.background;
  else if (c.dark_opening)
    c.background = dark_opening_color(plan.style, plan.palette.name);
  else
    c.background = c.palette.background;
  if (slide.background)
    c.title = contrast_text_color(*slide.background);
  else
    c.title = c.dark_opening ? "FFFFFF" : std::string(c.palette.text);
  c.muted = c.dark_opening ? "E0E5ED" : std::string(c.palette.muted);
  c.body = c.dark_opening ? "F5F6F7" : std::string(c.palette.text);
  c.accent = plan.accent;
  return c;
}

// Pads to two digits without cutting longer numbers: 7 gives "07" and 123 gives "123".
std::string two_digits(std::size_t n) {
  char text[24];
  std::snprintf(text, sizeof text, "%02zu", n);
  return text;
}

// Arguments of one preset shape, grouped so that the decoration tables stay short. An unset alpha
// or line is passed on as absent; shapes meant to show just their outline use "none" as the fill.
struct Shape {
  std::string_view name;
  std::string_view preset;
  Box frame;
  std::string fill;
  std::optional<std::uint32_t> alpha;
  std::optional<std::string> line;
};

// Builds the XML of a single slide. It keeps references to the constructor's arguments, so they
// must outlive it. Use one writer per slide, because write() restarts the text but not the shape
// ids.
class SlideWriter {
 public:
  SlideWriter(const PlannedSlide& slide, const PresentationDeckPlan& plan, const ChatPresentationSlide& source,
              const TrustedImages& images, std::size_t position)
      : slide_(slide), plan_(plan), source_(source), images_(images), position_(position),
        colors_(slide_colors(slide, plan)) {}

  core::Result<std::string> write() {
    out_ = std::string(kXmlDeclaration) + "<p:sld " + presentation_namespaces() + ">";
    // The canvas slide carries its title as the name attribute, since write_canvas draws no title
    // box. The title is user text and has to be escaped here.
    out_ += slide_.layout == L::Canvas ? "<p:cSld name=\"" + escape_xml_text(source_.title) + "\">" : "<p:cSld>";
    out_ += "<p:bg><p:bgPr><a:solidFill><a:srgbClr val=\"" + colors_.background +
            "\"/></a:solidFill><a:effectLst/></p:bgPr></p:bg>" + std::string(kEmptyShapeTreeHead);
    auto body = slide_.layout == L::Canvas ? write_canvas() : write_layout();
    VELMORA_TRY(body);
    return out_ + "</p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sld>";
  }

 private:
  // The plan refers to a picture by its index in plan_.images, and the attachment id found there
  // leads to the trusted image. The pointer refers into images_, so no picture data is copied.
  core::Result<const TrustedImage*> image_for(std::size_t embedded) const {
    if (embedded >= plan_.images.size()) return core::fail("no entry found for key");
    return image_for(plan_.images[embedded].attachment_id);
  }
  core::Result<const TrustedImage*> image_for(std::string_view id) const {
    const auto found = images_.find(id);
    if (found == images_.end()) return core::fail("no entry found for key");
    return &found->second;
  }

  // Takes frames from canvas_frames in order, the main image first and then the canvas images, the
  // same order fit_images_to_frames produces. Too few frames is an error, while surplus ones are
  // ignored.
  core::Result<void> write_canvas() {
    std::size_t next_frame = 0;
    if (slide_.main_image) {
      if (slide_.canvas_frames.empty()) return core::fail("planned main canvas image frame");
      auto image = image_for(*slide_.main_image);
      VELMORA_TRY(image);
      const Box frame = frame_to_emu(slide_.canvas_frames[next_frame++]);
      std::string crop;
      Box placed = contain_image(frame, (*image)->width, (*image)->height);
      // A cropped photo fills its whole frame, and the overflow is cut equally from two opposite
      // sides. srcRect counts in thousandths of a percent: a 2:1 picture in a square frame gives
      // (1 - 1/2) * 50000 = 25000 on the left and on the right, leaving the middle half. The cap
      // of 49999 keeps the two cuts below 100 percent together, so some of the picture remains.
      if (source_.cropMainPhoto) {
        placed = frame;
        const double a = static_cast<double>((*image)->width) / (*image)->height;
        const double f = static_cast<double>(frame.w) / static_cast<double>(frame.h);
        std::int64_t lr = 0, tb = 0;
        if (a > f)
          lr = std::min<std::int64_t>(49999, saturating_round((1 - f / a) * 50000));
        else
          tb = std::min<std::int64_t>(49999, saturating_round((1 - a / f) * 50000));
        crop = "<a:srcRect l=\"" + std::to_string(lr) + "\" r=\"" + std::to_string(lr) + "\" t=\"" +
               std::to_string(tb) + "\" b=\"" + std::to_string(tb) + "\"/>";
      }
      out_ += write_picture(2, 2, placed, source_.imageCaption.value_or(source_.title), crop);
    }
    if (source_.canvasImages) {
      for (std::size_t k = 0; k < source_.canvasImages->size(); ++k) {
        if (next_frame >= slide_.canvas_frames.size()) return core::fail("planned canvas image frame");
        const auto& canvas_image = (*source_.canvasImages)[k];
        auto image = image_for(canvas_image.imageAttachmentId);
        VELMORA_TRY(image);
        const Box placed =
            contain_image(frame_to_emu(slide_.canvas_frames[next_frame++]), (*image)->width, (*image)->height);
        // Both numbers start at 4 for the first canvas image and grow with k, which keeps them
        // clear of the main image's 2.
        out_ += write_picture(static_cast<std::uint32_t>(k + 4), k + 4, placed, canvas_image.alt.value_or(""), "");
      }
    }
    // Free elements come last on a canvas and so lie above the pictures; write_layout writes them
    // first, beneath everything else.
    out_ += write_custom_elements(slide_.elements, source_.atlasTypography);
    return {};
  }

  // Together with text_box and write_main_image this draws ids from next_id_, so each shape they
  // write gets a new one.
  void shape(const Shape& s) {
    out_ += write_preset_shape(next_id_++, s.name, s.frame, s.preset, s.fill, s.alpha,
                               s.line ? std::optional<std::string_view>(*s.line) : std::nullopt);
  }

  void text_box(std::string_view name, const Box& frame, const std::vector<TextParagraph>& paragraphs,
                std::string color, int size, int spacing, int after = 0) {
    out_ += write_text_box(next_id_++, name, frame, paragraphs,
                           TextBoxStyle{.color = std::move(color), .line_spacing = spacing, .space_after = after,
                                        .size = size});
  }

  // Splits the usable width evenly: 4 items give 2548890 each. The guard avoids dividing by zero
  // for an empty list; the division drops any remainder, so callers work with n * step and not
  // with the full width.
  std::int64_t process_step() const {
    const auto n = static_cast<std::int64_t>(slide_.items.size());
    return n == 0 || n > 10195560 ? 0 : 10195560 / n;
  }
  // The timeline and the arrows both use this height, so they stay on one line. It sits 118872
  // lower when the source has a takeaway.
  std::int64_t process_y() const { return source_.takeaway ? 3913632 : 3794760; }

  // Draws the cover artwork of each style. Within a style the order matters, since shapes overlap:
  // the Brutalist cutout has to follow the block it lies on, or the block would hide it.
  void cover_decorations() {
    const std::string accent = colors_.accent;
    const std::string soft(colors_.palette.soft);
    switch (plan_.style) {
      case S::Editorial:
        shape({"Cover color field", "rect", {8046720, 731520, 3154680, 4846320}, accent, 18000, {}});
        shape({"Cover circle", "ellipse", {8686800, 1417320, 2194560, 2194560}, accent, {}, {}});
        shape({"Secondary circle", "ellipse", {8001000, 3794760, 1097280, 1097280}, soft, {}, {}});
        break;
      case S::Technical:
        // Grid positions are in inches, at 914400 EMU each. The first vertical line, 7.65, lands
        // on 6995160 and the last, 12.1, on 11064240, which are the two ends of the horizontal
        // lines below. Change one loop and the other has to follow.
        for (double i : {7.65, 8.6, 9.55, 10.5, 11.45, 12.1})
          shape({"Technical vertical grid", "rect", {saturating_round(i * 914400), 685800, 10973, 5303520}, "71839A",
                 27000, {}});
        for (double i : {1.2, 2.15, 3.1, 4.05, 5.0, 5.95})
          shape({"Technical horizontal grid", "rect", {6995160, saturating_round(i * 914400), 4069080, 10973},
                 "71839A", 27000, {}});
        shape({"Technical marker", "ellipse", {7498080, 2011680, 2560320, 2560320}, "none", {}, accent});
        break;
      case S::Minimal:
        shape({"Minimal cover accent", "rect", {384048, 1353312, 109728, 3063240}, accent, {}, {}});
        shape({"Minimal underline", "rect", {822960, 4956048, 914400, 50292}, accent, {}, {}});
        break;
      case S::Cinematic:
        shape({"Cinematic frame", "rect", {6903720, 658368, 4297680, 5440680}, soft, 52000, {}});
        shape({"Cinematic light", "ellipse", {8229600, 914400, 2971800, 2971800}, accent, 24000, {}});
        shape({"Cinematic horizon", "rect", {6903720, 5394960, 4297680, 109728}, accent, {}, {}});
        break;
      case S::Brutalist:
        shape({"Brutalist block", "rect", {7360920, 914400, 3886200, 5166360}, accent, {}, {}});
        shape({"Brutalist cutout", "rect", {7818120, 1417320, 2971800, 2423160},
               std::string(colors_.palette.background), {}, {}});
        shape({"Brutalist base", "rect", {6903720, 5440680, 4343400, 182880}, std::string(colors_.palette.text), {},
               {}});
        break;
      case S::Soft:
        shape({"Soft cover field", "roundRect", {7406640, 749808, 3749040, 5349240}, soft, {}, {}});
        shape({"Soft cover bloom", "ellipse", {8229600, 1280160, 2560320, 2560320}, accent, 46000, {}});
        shape({"Soft cover pebble", "ellipse", {7818120, 4389120, 1097280, 1097280},
               std::string(colors_.palette.surface), {}, {}});
        break;
      case S::Custom: break;
    }
  }

  // Editorial and Technical share one design here. The ring is centred across the accent block,
  // both having their middle at x 10401300, and must be drawn after it.
  void section_decorations() {
    const std::string accent = colors_.accent;
    switch (plan_.style) {
      case S::Editorial:
      case S::Technical:
        shape({"Section accent block", "rect", {9692640, 731520, 1417320, 5303520}, accent, 18000, {}});
        shape({"Section index ring", "ellipse", {10012680, 2057400, 777240, 777240}, "none", {}, "FFFFFF"});
        break;
      case S::Minimal:
        shape({"Minimal section rule", "rect", {777240, 4251960, 1097280, 64008}, accent, {}, {}});
        break;
      case S::Cinematic:
        shape({"Cinematic section panel", "rect", {8961120, 594360, 2377440, 5486400}, accent, 26000, {}});
        shape({"Cinematic section line", "rect", {8961120, 5715000, 2377440, 128016},
               std::string(colors_.palette.surface), {}, {}});
        break;
      case S::Brutalist:
        shape({"Brutalist section block", "rect", {9875520, 685800, 1325880, 5394960}, accent, {}, {}});
        shape({"Brutalist section cut", "rect", {10149840, 2057400, 777240, 777240},
               std::string(colors_.palette.background), {}, {}});
        break;
      case S::Soft:
        shape({"Soft section field", "roundRect", {9281160, 777240, 1965960, 5212080},
               std::string(colors_.palette.soft), {}, {}});
        shape({"Soft section bloom", "ellipse", {9829800, 1828800, 1097280, 1097280}, accent, 42000, {}});
        break;
      case S::Custom: break;
    }
  }

  // Draws what belongs to the layout as a whole, before any text. Metrics and Grid have no case
  // because their marks belong to single items and are drawn in write_items.
  void layout_decorations() {
    const std::string line(colors_.palette.line);
    const std::string soft(colors_.palette.soft);
    const std::string surface(colors_.palette.surface);
    const std::string accent = colors_.accent;
    const bool left = slide_.layout == L::ImageLeft;
    switch (slide_.layout) {
      case L::TwoColumn:
        shape({"Two-column divider", "rect", {5961888, 2194560, 16459, 2880360}, line, {}, {}});
        break;
      case L::ImageLeft:
      case L::ImageRight: {
        if (plan_.style != S::Editorial) {
          const bool caption = source_.imageCaption.has_value();
          const bool takeaway = source_.takeaway.has_value();
          // A caption and a takeaway each take height from the picture: with both, the matte is
          // 2816352 + 201168 = 3017520 high. The picture itself goes into the planned
          // image_placement, so these heights have to agree with the planner's.
          const std::int64_t lane =
              caption ? (takeaway ? 2816352 : 3337560) : (takeaway ? 3456432 : 3822192);
          shape({"Image matte", "roundRect", {left ? 649224 : 6254496, 1892808, 5367528, lane + 201168}, soft, {},
                 line});
        }
        if (plan_.style == S::Technical)
          shape({"Technical title rule", "rect", {749808, 2706624, 10561320, 10973}, line, {}, {}});
        // The rail stands at the left edge of the text column, so it changes sides with the
        // picture.
        if (plan_.style == S::Soft)
          shape({"Editorial side rail", "rect", {left ? 6199632 : 594360, 2633472, 50292, 3493008}, accent, {}, {}});
        break;
      }
      case L::Statement:
      case L::Insight:
        // The accent is placed relative to the planned title box and moves with it.
        if (plan_.style == S::Editorial || plan_.style == S::Brutalist)
          shape({"Editorial title accent", "rect", {slide_.title_box.x - 228600, slide_.title_box.y, 50292, 438912},
                 accent, {}, {}});
        if (plan_.style == S::Technical)
          shape({"Technical title rule", "rect", {749808, 2852928, 10561320, 10973}, line, {}, {}});
        if (plan_.style == S::Soft && !slide_.takeaway_lines.empty())
          shape({"Soft takeaway ground", "roundRect", {822960, 5559552, 10195560, 621792}, soft, {}, {}});
        break;
      case L::Process:
        // A single step needs no connecting line. With 4 items the row is 10195560 wide and starts
        // at 1053084, so the line runs from 1363980 to 10828020, inside the row at both ends.
        if (slide_.items.size() >= 2) {
          const auto n = static_cast<std::int64_t>(slide_.items.size());
          const std::int64_t step = process_step();
          shape({"Process timeline", "rect",
                 {(12301728 - n * step) / 2 + 310896, process_y(), n * step - 731520, 32004}, line, {}, {}});
        }
        break;
      case L::Comparison:
        // The first item is the left side and any later one counts as right. The accent strip
        // follows its field because it covers the field's left edge.
        for (std::size_t i = 0; i < slide_.items.size(); ++i) {
          const Box& box = slide_.items[i].box;
          shape({i == 0 ? "Comparison left field" : "Comparison right field", "rect", box, i == 0 ? surface : soft,
                 {}, line});
          shape({"Comparison accent", "rect", {box.x, box.y, 41148, box.h}, accent, {}, {}});
        }
        break;
      default: break;
    }
  }

  // Draws each item's mark first and then up to three texts over it. names, region_colors and
  // regions share one index order (title, value, body), so a change to one array must be made in
  // all three. The starting names are the Grid ones, which layouts without a branch of their own
  // keep.
  void write_items() {
    const L layout = slide_.layout;
    const std::string text(colors_.palette.text);
    const std::string muted(colors_.palette.muted);
    for (std::size_t i = 0; i < slide_.items.size(); ++i) {
      const ItemBox& item = slide_.items[i];
      const Box& box = item.box;
      std::string_view names[3] = {"Grid item title", "Grid item value", "Grid item detail"};
      std::string region_colors[3] = {text, colors_.accent, muted};
      if (layout == L::Metrics) {
        // The bar starts 36576 below the top of the box and ends 109728 above its bottom.
        shape({"Metric accent", "rect", {box.x, box.y + 36576, 45720, box.h - 146304}, colors_.accent, {}, {}});
        names[0] = "Metric label", names[1] = "Metric value", names[2] = "Metric detail";
      } else if (layout == L::Grid) {
        shape({"Grid item marker", "rect", {box.x, box.y + 36576, 45720, 292608}, colors_.accent, {}, {}});
      } else if (layout == L::Process) {
        // 283464 is half the node's width, which centres the circle in the item box. The first
        // node is filled with the accent and the others with the surface colour, so the first
        // marker below needs a text colour that contrasts with the accent.
        shape({"Process node", "ellipse", {box.x + box.w / 2 - 283464, box.y + 18288, 566928, 566928},
               i == 0 ? colors_.accent : std::string(colors_.palette.surface), {}, colors_.accent});
        names[0] = "Process step", names[1] = "Process marker", names[2] = "Process detail";
        if (i == 0) region_colors[1] = contrast_text_color(colors_.accent);
      } else if (layout == L::Comparison) {
        names[0] = "Comparison heading", names[1] = "Comparison value", names[2] = "Comparison detail";
        region_colors[0] = i == 0 ? colors_.accent : text;
        region_colors[2] = text;
      }
      const TextRegion* regions[3] = {&item.title, &item.value, &item.body};
      for (int r = 0; r < 3; ++r) {
        std::vector<std::string> lines = regions[r]->lines;
        // A step without a value shows its number, "01" for the first, in the frame and size
        // planned for the value. Other empty regions are skipped.
        if (lines.empty() && layout == L::Process && r == 1) lines = {two_digits(i + 1)};
        if (lines.empty()) continue;
        text_box(names[r], regions[r]->frame, single_paragraph(lines, r < 2), region_colors[r], regions[r]->size,
                 regions[r]->line_height);
      }
    }
  }

  // Text sits opposite the picture, so ImageLeft starts at 6382512. In the default case the width
  // roughly halves when the slide has a main image.
  Box subtitle_frame() const {
    switch (slide_.layout) {
      case L::Cover: return {822960, 3977640, 5486400, 777240};
      case L::Section: return {822960, 3767328, 7863840, 731520};
      case L::ImageLeft: return {6382512, 1865376, 5074920, 713232};
      case L::ImageRight: return {749808, 1865376, 5074920, 713232};
      case L::Statement:
      case L::Insight: return {749808, 2139696, 10789920, 694944};
      default: return {749808, 1993392, slide_.main_image ? 5212080 : 10789920, 713232};
    }
  }

  // Same origin and height as takeaway_frame for these layouts, but 182880 narrower.
  // write_takeaway shifts the text right by 164592 to clear the accent bar, so it still ends 18288
  // inside the strip. Change the two tables together. Statement and Insight do not get here, as
  // write_takeaway returns earlier for them.
  Box takeaway_text_frame() const {
    const bool image = slide_.main_image.has_value();
    switch (slide_.layout) {
      case L::Cover:
      case L::Section: return {822960, 5504688, 5486400, 658368};
      case L::ImageLeft:
        return image ? Box{6355080, 5468112, 4983480, 658368} : Box{768096, 5394960, 10469880, 621792};
      case L::ImageRight:
        return image ? Box{749808, 5468112, 4983480, 658368} : Box{768096, 5394960, 10469880, 621792};
      case L::Metrics:
      case L::Process:
      case L::Comparison:
      case L::Grid: return {768096, 5925312, 9144000, 292608};
      default: return {768096, 5394960, 10469880, 621792};
    }
  }

  // Writes from back to front: free elements, decorations, texts with their item marks, and the
  // main image near the end. Moving a step changes what covers what.
  core::Result<void> write_layout() {
    out_ += write_custom_elements(slide_.elements, false);
    const L layout = slide_.layout;
    // The custom style draws no decorations; an opening with a picture or free elements neither.
    const bool quiet_opening =
        (layout == L::Cover || layout == L::Section) && (slide_.main_image || !slide_.elements.empty());
    if (!quiet_opening && plan_.style != S::Custom) {
      if (layout == L::Cover)
        cover_decorations();
      else if (layout == L::Section)
        section_decorations();
      else
        layout_decorations();
    }
    if (!slide_.eyebrow_lines.empty()) {
      const Box frame = layout == L::Section ? Box{822960, 969264, 5486400, 292608}
                        : layout == L::Cover ? Box{822960, 795528, 5669280, 310896}
                                             : Box{749808, 393192, 8229600, 274320};
      text_box("Eyebrow", frame, single_paragraph(slide_.eyebrow_lines, true), colors_.accent, 13, 16);
    }
    // One arrow fewer than there are steps, each centred 54864 left of the boundary between two
    // items: with 2 items the boundary is at 6150864 and the arrow starts at 5821680. This stands
    // outside the decoration test, so the Custom style gets arrows too. It has to precede
    // write_items for the nodes to lie on top.
    if (layout == L::Process && slide_.items.size() >= 2) {
      const auto n = static_cast<std::int64_t>(slide_.items.size());
      const std::int64_t step = process_step();
      for (std::int64_t j = 0; j + 1 < n; ++j)
        shape({"Process direction", "rightArrow",
               {step * (j + 1) + (12301728 - n * step) / 2 - 329184, process_y(), 548640, 36576}, colors_.accent, {},
               {}});
    }
    // The title box is written even without title lines, unlike the optional texts that follow.
    // Line spacing grows with the size, so 36 gets 45.
    text_box("Title", slide_.title_box, single_paragraph(slide_.title_lines, true), colors_.title, slide_.title_size,
             slide_.title_size + 9);
    if (!slide_.subtitle_lines.empty())
      text_box("Subtitle", subtitle_frame(), single_paragraph(slide_.subtitle_lines, false), colors_.muted,
               slide_.subtitle_size, slide_.subtitle_size + 8);
    write_items();
    if (!slide_.body.empty())
      text_box("Body", slide_.body_region, slide_.body, colors_.body, slide_.body_size, slide_.line_height,
               slide_.paragraph_spacing);
    if (!slide_.right_body.empty())
      text_box("Right body", slide_.second_region, slide_.right_body, colors_.body, slide_.body_size,
               slide_.line_height, slide_.paragraph_spacing);
    if (!slide_.takeaway_lines.empty()) write_takeaway();
    if (slide_.main_image) {
      auto written = write_main_image();
      VELMORA_TRY(written);
    }
    // Openings and Custom decks carry no page number, and canvas slides do not pass through here.
    if (layout != L::Cover && layout != L::Section && plan_.style != S::Custom) write_page_number();
    return {};
  }

  // Statement and Insight put the takeaway on an outlined panel that starts 228600 left of the
  // text. The other layouts get an accent bar and text with no panel.
  void write_takeaway() {
    const auto paragraphs = single_paragraph(slide_.takeaway_lines, true);
    const std::string text(colors_.palette.text);
    if (slide_.layout == L::Statement || slide_.layout == L::Insight) {
      shape({"Key takeaway field", "roundRect", {822960, 5559552, 10195560, 621792},
             std::string(colors_.palette.soft), {}, std::string(colors_.palette.line)});
      shape({"Key takeaway accent", "rect", {822960, 5559552, 59436, 621792}, colors_.accent, {}, {}});
      text_box("Key takeaway", {1051560, 5559552, 9784080, 621792}, paragraphs, text, 16, 21);
      return;
    }
    const Box f = takeaway_text_frame();
    shape({"Key takeaway accent", "rect", {f.x, f.y, 50292, f.h}, colors_.accent, {}, {}});
    text_box("Key takeaway", {f.x + 164592, f.y, f.w, f.h}, paragraphs, text, 16, 21);
  }

  // Expects main_image to be set, which write_layout checks before the call. A planned image
  // without a placement is an error.
  core::Result<void> write_main_image() {
    if (!slide_.image_placement) return core::fail("planned photo lane");
    auto image = image_for(*slide_.main_image);
    VELMORA_TRY(image);
    const Box& lane = *slide_.image_placement;
    std::string description;
    // Joins the wrapped caption lines with single spaces into the picture's description: "Old" and
    // "harbour" become "Old harbour". Without a caption it stays empty.
    for (std::size_t i = 0; i < slide_.caption_lines.size(); ++i)
      description += (i ? " " : "") + slide_.caption_lines[i];
    out_ += write_picture(next_id_++, 2, contain_image(lane, (*image)->width, (*image)->height), description, "");
    // The caption hangs below the lane and not below the fitted picture, so its place does not
    // depend on the picture's aspect.
    if (!slide_.caption_lines.empty())
      text_box("Image caption", {lane.x, lane.bottom() + 109728, lane.w, 475488},
               single_paragraph(slide_.caption_lines, false), colors_.muted, 13, 17);
    return {};
  }

  // Numbers count every planned slide, including openings that show none, so the slide after a
  // cover reads "02". Brutalist adds the total, as in "02 / 09", and sits at the top; Soft moves
  // the number to the left margin.
  void write_page_number() {
    const std::string number = two_digits(position_ + 1);
    if (plan_.style == S::Brutalist) {
      text_box("Page number", {9784080, 393192, 1645920, 310896},
               single_paragraph({number + " / " + two_digits(plan_.slides.size())}, false), colors_.muted, 12, 15);
      return;
    }
    const std::int64_t x = plan_.style == S::Soft ? 749808 : 10424160;
    text_box("Page number", {x, 6428232, 1005840, 256032}, single_paragraph({number}, false), colors_.muted, 11, 14);
  }

  const PlannedSlide& slide_;
  const PresentationDeckPlan& plan_;
  const ChatPresentationSlide& source_;
  const TrustedImages& images_;
  std::size_t position_;
  SlideColors colors_;
  std::string out_;
  // Starts above the fixed picture number 2 and counts up across shapes, text boxes and the
  // layout's main image.
  std::uint32_t next_id_ = 20;
};

}  // namespace

// position is the place among the planned slides and feeds the page number, while source_slide
// selects the request's slide. The two are separate indexes and must not be swapped. A source
// index past the end is an error, so the element access after it stays in range.
core::Result<std::string> write_slide_xml(const PlannedSlide& slide, const PresentationDeckPlan& plan,
                                          const std::vector<ChatPresentationSlide>& sources,
                                          const TrustedImages& images, std::size_t position) {
  if (slide.source_slide >= sources.size()) return core::fail("planned source slide");
  return SlideWriter(slide, plan, sources[slide.source_slide], images, position).write();
}

}  // namespace velmora::presentation
