/*
 * Plans one free-form canvas slide and appends it to the deck plan. Boxes are in percent of the
 * slide, and text is measured in EMU and points. The planner first tries to keep the composition:
 * it narrows texts that slightly touch a picture, looks for collisions, then grows or shrinks
 * texts to fit. If a collision remains or a text cannot fit, the slide is rebuilt from its
 * untouched source, with the graphics shrunk to the right and the text in a left column. Text too
 * long for that column is summarised on the slide and kept whole in the speaker notes.
 */
#include "presentation/canvas_planner.hpp"

#include <algorithm>
#include <cmath>

#include "core/text.hpp"
#include "presentation/colors.hpp"
#include "presentation/slide_geometry.hpp"
#include "presentation/text_measure.hpp"

namespace velmora::presentation {
namespace {

// Percent boxes compared in double precision.
struct PBox {
  double x = 0, y = 0, w = 0, h = 0;
  // Right and bottom are derived from the corner and size, so a box is changed through x, y, w and
  // h alone.
  double right() const { return x + w; }
  double bottom() const { return y + h; }
};

// In percent of the slide. Boxes that merely touch, or cross by rounding, do not count as
// overlapping.
constexpr double kMargin = 0.1;

PBox pbox(const PresentationElement& e) { return {e.x, e.y, e.width, e.height}; }
PBox pbox(const PresentationImageFrame& f) { return {f.x, f.y, f.width, f.height}; }

// Must hold on both axes. With one box ending at 50 and another starting at 49.95, 50 is not above
// 50.05, so they do not overlap.
bool overlaps_by_margin(const PBox& a, const PBox& b) {
  return a.right() > b.x + kMargin && b.right() > a.x + kMargin && a.bottom() > b.y + kMargin &&
         b.bottom() > a.y + kMargin;
}

// Uses no margin: equal edges count as inside, but the slightest excess does not.
bool contains(const PBox& outer, const PBox& inner) {
  return outer.x <= inner.x && outer.y <= inner.y && inner.right() <= outer.right() &&
         inner.bottom() <= outer.bottom();
}

bool is_text(const PresentationElement& e) { return e.kind == "text"; }

// A shape's box grown by half its outline on every side.
PBox widened(const PresentationElement& e) {
  PBox box = pbox(e);
  // A shape without a stroke has no outline to add. A line is widened even without one, at the
  // default width of 1 point.
  if (!e.stroke && e.kind != "line") return box;
  const double stroke = e.strokeWidth.value_or(1.0F);
  // 12700 EMU make a point; the 50 is 100 percent times one half, because half of the outline lies
  // outside the box. The two axes differ since each is a share of its own slide dimension.
  const double dx = stroke * 12700 * 50 / static_cast<double>(kSlideWidth);
  const double dy = stroke * 12700 * 50 / static_cast<double>(kSlideHeight);
  return {box.x - dx, box.y - dy, box.w + 2 * dx, box.h + 2 * dy};
}

// A line counts even with no stroke given; another shape needs a fill or a stroke. Text elements
// are excluded, as they are compared separately.
bool is_visible_shape(const PresentationElement& e) {
  return e.kind == "line" || (!is_text(e) && (e.fill || e.stroke));
}

double emu_width(double percent) { return percent * static_cast<double>(kSlideWidth) / 100.0; }

// A character's estimated width as a multiple of the font size: a lower-case letter at 18 points
// counts as 0.58 * 18 = 10.44 points.
double canvas_factor(char32_t c) {
  if (c == U'\t') return 2.2;
  if (c == U'\n' || c == U'\r') return 0;
  // Every character beyond ASCII gets slightly more than a full font size, which suits full-width
  // scripts and overestimates narrow accented letters.
  if (c > 0x7F) return 1.12;
  if (c == 0x0B || c == 0x0C || c == U' ') return 0.34;
  if (c == '#' || c == '%' || c == '&' || c == '@' || c == 'M' || c == 'W') return 0.88;
  return 0.58;
}

std::string collapse_whitespace(std::string_view text) {
  std::string out;
  std::u32string word;
  const auto flush = [&] {
    // Skipping empty words is what collapses runs and drops leading white space: "  A \n B "
    // becomes "A B".
    if (word.empty()) return;
    if (!out.empty()) out += ' ';
    out += to_utf8(word);
    word.clear();
  };
  for (char32_t c : to_code_points(text)) {
    if (core::is_unicode_whitespace(c))
      flush();
    else
      word.push_back(c);
  }
  // The last word has no white space after it to trigger the flush.
  flush();
  return out;
}

// Maps the full slide, 0 to 100, onto x 51 to 97 and y 27 to 73. One factor for both axes keeps
// the proportions.
PresentationImageFrame scaled_into_graphics(const PresentationImageFrame& f) {
  return {0.46 * f.x + 51, 0.46 * f.y + 27, 0.46 * f.width, 0.46 * f.height};
}

// The same mapping applied in place. Its numbers must match scaled_into_graphics, or shapes would
// drift away from their pictures. Font size is not touched; the caller scales it for labels.
void scale_element(PresentationElement& e) {
  e.x = static_cast<float>(0.46 * e.x + 51);
  e.y = static_cast<float>(0.46 * e.y + 27);
  e.width = static_cast<float>(0.46 * e.width);
  e.height = static_cast<float>(0.46 * e.height);
}

PresentationElement text_element(std::string text, std::string_view color, double size, PBox frame) {
  PresentationElement e;
  e.kind = "text";
  e.color = std::string(color);
  e.text = std::move(text);
  e.fontSize = static_cast<float>(size);
  e.x = static_cast<float>(frame.x);
  e.y = static_cast<float>(frame.y);
  e.width = static_cast<float>(frame.w);
  e.height = static_cast<float>(frame.h);
  return e;
}

// Each sentence keeps its closing mark. An ASCII full stop does not end one, so "3.5" stays whole,
// but neither does it split ordinary English sentences.
std::vector<std::string> split_sentences(std::string_view body) {
  std::vector<std::string> sentences;
  std::u32string current;
  const auto take = [&] {
    std::string trimmed(core::trim_unicode(to_utf8(current)));
    current.clear();
    // Repeats are dropped: "A! B! A!" gives "A!" and "B!". The emptiness test removes the blank
    // piece between a mark and a following line break.
    if (!trimmed.empty() && std::ranges::find(sentences, trimmed) == sentences.end())
      sentences.push_back(std::move(trimmed));
  };
  for (char32_t c : to_code_points(body)) {
    current.push_back(c);
    if (c == U'\n' || c == U'!' || c == U'?' || c == U'。' || c == U'！' || c == U'？') take();
  }
  // Takes the tail that no mark closes.
  take();
  return sentences;
}

std::string summarize(std::string_view body, double column, double available) {
  const double width = emu_width(column);
  // Converts a percentage of the slide's height to points.
  const double points = available * static_cast<double>(kSlideHeight) / 100.0 / 12700.0;
  // 23.4 is the line height at 18 points, 1.3 * 18, and 4.01 the same padding as in
  // fit_canvas_text; change them together.
  const auto lines = static_cast<std::int64_t>(std::floor((points - 4.01) / 23.4));
  // Two lines are held back for the blank line and the pointer to the notes that the caller
  // appends. With 100 points there are 4 lines, so 2 remain; the result is limited to 0 to 6.
  std::int64_t budget = std::min<std::int64_t>(std::max<std::int64_t>(lines - 2, 0), 6);
  const std::int64_t full_budget = budget;
  std::vector<std::string> taken;
  for (const auto& sentence : split_sentences(body)) {
    if (budget == 0 || taken.size() == 3) break;
    const auto count = static_cast<std::int64_t>(wrap_text_simple(sentence, width, 18).size());
    // A sentence that is too long is skipped, not the end of the search: with 6 lines left and
    // sentences of 4, 3 and 2 lines, the first and third are taken.
    if (count <= budget) {
      taken.push_back(sentence);
      budget -= count;
    }
  }
  std::string summary;
  // No whole sentence fitted, so the first wrapped lines of the body are used, up to the full
  // budget.
  if (taken.empty()) {
    const auto all = wrap_text_simple(body, width, 18);
    for (std::int64_t i = 0; i < full_budget && i < static_cast<std::int64_t>(all.size()); ++i)
      summary += all[static_cast<std::size_t>(i)];
    return summary;
  }
  for (std::size_t i = 0; i < taken.size(); ++i) summary += (i ? "\n" : "") + taken[i];
  return summary;
}

class CanvasPlanner {
 public:
  // Keeps references to the slide and images and a view of the colour, so all three must outlive
  // the planner.
  CanvasPlanner(const ChatPresentationSlide& slide, const TrustedImages& trusted, std::string_view text_color)
      : slide_(slide), trusted_(trusted), text_color_(text_color) {}

  // Fills elements, frames, notes and warning; false when the slide needs the re-layout.
  void plan() {
    // A copy, because the next steps change widths, heights and sizes, while a re-layout starts
    // again from the slide itself.
    elements_ = slide_.elements;
    notes_ = slide_.notes;
    // The main picture's frame goes first, then the canvas images in their order.
    if (slide_.imageFrame) frames_.push_back(*slide_.imageFrame);
    if (slide_.canvasImages)
      for (const auto& image : *slide_.canvasImages) frames_.push_back(image.frame);
    image_boxes_ = fit_images_to_frames(frames_, trusted_, slide_);
    // Runs before the conflict test, since narrowing a text can remove the overlap that would
    // force a re-layout.
    nudge_texts();
    // Texts are fitted only on a slide without conflicts. When fitting fails halfway, the partly
    // changed elements do not matter, as relayout replaces them.
    if (in_conflict() || !fit_texts()) relayout();
  }

  // The four results, moved out by plan_canvas_slide after plan() has run.
  std::vector<PresentationElement> elements_;
  std::vector<PresentationImageFrame> frames_;
  std::optional<std::string> notes_;
  // Stays empty when the slide was kept exactly as it came.
  std::string warning_;

 private:
  void nudge_texts() {
    for (auto& t : elements_) {
      if (!is_text(t)) continue;
      const PBox tb = pbox(t);
      std::optional<double> left;
      for (const auto& frame : image_boxes_) {
        const PBox b = pbox(frame);
        // Covers only a picture that starts right of the text's left edge and cuts at most 2
        // percent into its right side. The leftmost such picture decides.
        if (overlaps_by_margin(tb, b) && tb.right() - b.x <= 2 && b.x > tb.x)
          left = left ? std::min(*left, b.x) : b.x;
      }
      if (!left) continue;
      // Leaves a gap of 1 percent: a text from 5 to 51 beside a picture at 50 gets the width 50 -
      // 1 - 5 = 44.
      const double new_width = *left - 1 - tb.x;
      if (new_width <= 0) continue;
      const std::string text = t.text.value_or("");
      const double size = t.fontSize.value_or(18.0F);
      // Narrowed only if every line breaks as before. Otherwise the overlap stays and in_conflict
      // finds it.
      if (wrap_text_simple(text, emu_width(new_width), size) == wrap_text_simple(text, emu_width(tb.w), size)) {
        t.width = static_cast<float>(new_width);
        warning_ = "已调整图文间距，保留原有构图";
      }
    }
  }

  bool in_conflict() const {
    for (std::size_t i = 0; i < elements_.size(); ++i) {
      if (!is_text(elements_[i])) continue;
      const PBox t = pbox(elements_[i]);
      for (const auto& frame : image_boxes_) {
        const PBox b = pbox(frame);
        // Text may lie on a picture if it lies wholly inside it, as a caption does; a partial
        // overlap is a conflict.
        if (overlaps_by_margin(t, b) && !contains(b, t)) return true;
      }
      for (std::size_t j = 0; j < elements_.size(); ++j) {
        const auto& other = elements_[j];
        // With j < i each pair of texts is compared once, and a text is not compared with itself.
        if (j < i && is_text(other) && overlaps_by_margin(t, pbox(other))) return true;
        if (!is_visible_shape(other)) continue;
        const PBox s = widened(other);
        // Text may sit on a shape that encloses it, outline included; crossing a line is a
        // conflict in any case.
        if (overlaps_by_margin(t, s) && (other.kind == "line" || s.x > t.x || !contains(s, t))) return true;
      }
    }
    return false;
  }

  // How far down the text may grow, in percent, before it meets something or leaves the card or
  // picture it sits on.
  double bottom_limit(std::size_t index) const {
    const PBox t = pbox(elements_[index]);
    double limit = 100;
    const auto consider = [&](const PBox& o, bool card) {
      // Skips whatever lies wholly to one side or ends above the text's bottom edge, since growing
      // downwards cannot reach it.
      if (o.x > t.right() || o.right() < t.x || o.bottom() < t.bottom()) return;
      // Something below stops the text at its top, and an enclosing card at its bottom. Any other
      // overlap allows no growth. A text ending at 40 in a card ending at 60, with another text at
      // 55, gets 55.
      if (o.y >= t.bottom())
        limit = std::min(limit, o.y);
      else if (card && o.x <= t.x && o.y <= t.y && o.right() >= t.right())
        limit = std::min(limit, o.bottom());
      else
        limit = std::min(limit, t.bottom());
    };
    for (std::size_t j = 0; j < elements_.size(); ++j) {
      if (j == index) continue;
      const auto& o = elements_[j];
      // Only a "rect" counts as a card that text may fill; other shapes around the text hold it at
      // its present height.
      consider(is_text(o) ? pbox(o) : widened(o), o.kind == "rect");
    }
    for (const auto& frame : image_boxes_) consider(pbox(frame), true);
    return limit;
  }

  bool fit_texts() {
    // Held locally, so that warning_ changes only if all texts fit.
    std::string warning = warning_;
    for (std::size_t i = 0; i < elements_.size(); ++i) {
      auto& t = elements_[i];
      if (!is_text(t)) continue;
      // At least the text's own height, even where bottom_limit allows no growth. Texts handled
      // earlier have already grown, so later ones see their new boxes.
      const double available = std::max(static_cast<double>(t.height), bottom_limit(i) - t.y);
      const double size = t.fontSize.value_or(18.0F);
      const auto fit = fit_canvas_text(t.text.value_or(""), t.width, available, size);
      if (!fit) return false;
      // A box can grow but does not shrink, even when the text needs less.
      const double height = std::max(static_cast<double>(t.height), fit->height);
      // A size below 12 also raises the warning, because fitting starts at 12 or more. This text
      // replaces the one from nudge_texts.
      if (fit->size != size || height > t.height) warning = "已适配画布文字框和字号";
      t.fontSize = static_cast<float>(fit->size);
      t.height = static_cast<float>(height);
      if (!t.color) t.color = std::string(text_color_);
    }
    warning_ = warning;
    return true;
  }

  void relayout() {
    frames_.clear();
    if (slide_.imageFrame) frames_.push_back(*slide_.imageFrame);
    if (slide_.canvasImages)
      for (const auto& image : *slide_.canvasImages) frames_.push_back(image.frame);
    // Gets the picture boxes in their original coordinates, because labels are recognised by where
    // they lay before scaling.
    auto result = relayout_canvas_slide(slide_, frames_, image_boxes_, text_color_);
    elements_ = std::move(result.elements);
    frames_ = std::move(result.frames);
    notes_ = std::move(result.notes);
    warning_ = std::move(result.warning);
  }

  const ChatPresentationSlide& slide_;
  const TrustedImages& trusted_;
  std::string_view text_color_;
  // The boxes used in all tests of text against pictures; frames_ is what goes to the output.
  std::vector<PresentationImageFrame> image_boxes_;
};

}  // namespace

// Returns the largest size, going down from the start size, at which the text fits both ways, and
// the height it then needs in percent. Returns nothing if 12 points is still too large.
std::optional<CanvasTextFit> fit_canvas_text(std::string_view text, double width, double max_height,
                                             double start_size) {
  const double box = emu_width(width);
  // 114300 EMU are 9 points of the width that no character may use.
  const double inner = box - 114300;
  if (inner <= 0) return std::nullopt;
  const auto points = to_code_points(text);
  // Steps down by 1 and lands exactly on 12: from 13.5 it tries 12.5, then 12. The loop has no
  // condition of its own; the test at its end stops it.
  for (double size = std::clamp(start_size, 12.0, 72.0);; size = std::max(size - 1, 12.0)) {
    // A single character wider than the line could not be wrapped, so such a size is rejected
    // before any lines are counted.
    const bool too_wide = std::ranges::any_of(points, [&](char32_t c) { return canvas_factor(c) * size * 12700 > inner; });
    if (!too_wide) {
      const auto lines = static_cast<double>(wrap_text_simple(text, box, size).size());
      const double height =
          std::ceil((lines * 1.3 * size + 4.01) * 12700 / static_cast<double>(kSlideHeight) * 10000) / 100;
      if (max_height >= height) return CanvasTextFit{size, height};
    }
    if (size <= 12) return std::nullopt;
  }
}

CanvasRelayout relayout_canvas_slide(const ChatPresentationSlide& slide,
                                     const std::vector<PresentationImageFrame>& picture_frames,
                                     const std::vector<PresentationImageFrame>& image_boxes,
                                     std::string_view text_color) {
  CanvasRelayout out;
  for (const auto& e : slide.elements) {
    if (is_text(e)) continue;
    out.elements.push_back(e);
    scale_element(out.elements.back());
  }
  for (const auto& frame : picture_frames) out.frames.push_back(scaled_into_graphics(frame));
  // Without graphics the text takes 4 to 96; with them it ends at 49, just short of the graphics
  // at 51.
  const double column = out.elements.empty() && out.frames.empty() ? 92 : 45;
  const std::string title = collapse_whitespace(slide.title);
  // If the title does not fit even at 12 points, it is placed at that size in the full 48 percent.
  const auto title_fit = fit_canvas_text(title, column, 48, 32).value_or(CanvasTextFit{12, 48});
  out.elements.push_back(text_element(title, text_color, title_fit.size, {4, 5, column, title_fit.height}));

  const auto title_key = without_whitespace(title);
  std::vector<std::string> body_parts;
  for (const auto& e : slide.elements) {
    if (!e.text) continue;
    const std::string trimmed(core::trim_unicode(*e.text));
    if (trimmed.empty()) continue;
    // Drops text that repeats the title, ignoring white space, since the title was placed above.
    if (without_whitespace(trimmed) == title_key) continue;
    const PBox frame = pbox(e);
    // A text that lay wholly inside a picture is treated as its label and tries to move along with
    // it.
    const bool label = is_text(e) && std::ranges::any_of(image_boxes, [&](const auto& b) { return contains(pbox(b), frame); });
    if (label) {
      PresentationElement moved = e;
      scale_element(moved);
      const PBox mb = pbox(moved);
      // Compared with the texts placed so far: the title and earlier labels.
      const bool collides = std::ranges::any_of(out.elements, [&](const PresentationElement& other) {
        return is_text(other) && overlaps_by_margin(mb, pbox(other));
      });
      // 8.28 is 0.46 * 18, the scaled default size. Since fitting starts at 12 or more, a label of
      // 20 points, scaled to 9.2, is tried at 12.
      const double size = e.fontSize ? 0.46 * *e.fontSize : 8.28;
      const auto fit = collides ? std::nullopt : fit_canvas_text(trimmed, mb.w, mb.h, size);
      if (fit) {
        moved.fontSize = static_cast<float>(fit->size);
        if (!moved.color) moved.color = std::string(text_color);
        out.elements.push_back(std::move(moved));
        continue;
      }
    }
    // Labels that collide or do not fit in their shrunken box end up here as well, so their text
    // is not lost.
    body_parts.push_back(trimmed);
  }
  out.notes = slide.notes;
  out.warning = "已重排本页画布，保留原有图形、图片和文字";
  if (body_parts.empty()) return out;
  std::string body;
  for (std::size_t i = 0; i < body_parts.size(); ++i) body += (i ? "\n" : "") + body_parts[i];
  // The title starts at 5, so adding 8 to its height leaves a gap of 3: height 12 gives 20, while
  // a height of 6 is raised to 16.
  const double top = std::max(title_fit.height + 8, 16.0);
  const double available = 95 - top;
  const PBox body_box{4, top, column, available};
  const auto body_fit = fit_canvas_text(body, column, available, 20);
  // A body of more than 4000 characters goes to the notes even if it would fit.
  if (body_fit && to_code_points(body).size() < 4001) {
    out.elements.push_back(text_element(body, text_color, body_fit->size, body_box));
    return out;
  }
  const std::string summary = summarize(body, column, available);
  out.elements.push_back(text_element(summary + "\n\n完整内容见演讲者备注", text_color, 18, body_box));
  const std::string piece = "原页完整文案\n" + body;
  // Existing notes stay in front, and the full body follows after a blank line.
  out.notes = slide.notes && !slide.notes->empty() ? *slide.notes + "\n\n" + piece : piece;
  out.warning = "已重排本页画布，完整文案保存在本页演讲者备注";
  return out;
}

core::Result<void> plan_canvas_slide(const ChatPresentationSlide& slide, std::size_t index,
                                     std::optional<std::size_t> main_image, const TrustedImages& trusted,
                                     PresentationDeckPlan& plan) {
  // Checked before any work, so a refused slide leaves the plan unchanged. The message spells out
  // the number and must follow the constant.
  if (plan.slides.size() >= kMaxOutputSlides) return core::fail("Presentation exceeds 60 output slides");
  std::optional<std::string> background;
  if (slide.backgroundColor) background = normalize_hex_color(*slide.backgroundColor).value_or("");
  // Chosen against the slide's own background, else the palette's. The planner holds only a view
  // of this string, so it must be declared before the planner.
  const std::string text_color(contrast_text_color(background.value_or(std::string(plan.palette.background))));
  CanvasPlanner planner(slide, trusted, text_color);
  planner.plan();
  if (!planner.warning_.empty())
    plan.warnings.push_back("Slide " + std::to_string(index + 1) + ": " + planner.warning_);
  PlannedSlide out;
  out.main_image = main_image;
  // The planner's results are moved out, so it must not be read after this.
  out.elements = std::move(planner.elements_);
  out.canvas_frames = std::move(planner.frames_);
  out.notes = std::move(planner.notes_);
  out.background = background;
  out.source_slide = index;
  out.line_height = 28;
  out.title_size = 32;
  out.subtitle_size = 17;
  out.body_size = 22;
  out.layout = LayoutKind::Canvas;
  plan.slides.push_back(std::move(out));
  return {};
}

}  // namespace velmora::presentation
