/*
 * Checks a whole presentation and yields the palette, style and accent chosen for it, or the first
 * error met. Deck-wide choices are settled first, then the deck's own title and subtitle, then the
 * slides in order, each through its own SlideChecker. One running total is passed by reference
 * through the text checks of the deck and its slides, so they all share that counter. Slide errors
 * begin with the slide's number.
 */
#include "presentation/deck_validation.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "presentation/colors.hpp"
#include "presentation/text_measure.hpp"

namespace velmora::presentation {
namespace {

bool is_blank(const std::string& text) { return core::trim_unicode(text).empty(); }
// An absent value counts as blank, just like one that holds only whitespace.
bool is_blank(const std::optional<std::string>& text) { return !text || is_blank(*text); }

// A missing name and three neutral keys all give Custom, so nullopt means an unknown name, which
// the caller reports as an error.
std::optional<DesignStyle> style_from_name(const std::optional<std::string>& name) {
  if (!name || *name == "adaptive" || *name == "auto" || *name == "custom") return DesignStyle::Custom;
  constexpr std::pair<std::string_view, DesignStyle> kStyles[] = {
      {"editorial", DesignStyle::Editorial}, {"technical", DesignStyle::Technical},
      {"minimal", DesignStyle::Minimal},     {"cinematic", DesignStyle::Cinematic},
      {"brutalist", DesignStyle::Brutalist}, {"soft", DesignStyle::Soft}};
  for (const auto& [key, style] : kStyles)
    if (*name == key) return style;
  return std::nullopt;
}

class SlideChecker {
 public:
  // The number is one-based and goes into the label that starts each error, such as "Slide 1" for
  // the first slide.
  SlideChecker(const ChatPresentationSlide& slide, std::size_t number, std::size_t& total)
      : slide_(slide), label_("Slide " + std::to_string(number)), total_(total) {}

  core::Result<void> run() {
    const auto& s = slide_;
    // Must come before validation_layout, which quietly turns an unknown name into Content.
    if (s.layout && !layout_from_name(*s.layout))
      return fail_slide(": layout must be cover, section, content, two-column, image-left, image-right, statement, "
                        "insight, metrics, process, comparison, grid or canvas");
    const bool canvas = validation_layout(s) == LayoutKind::Canvas;
    // An empty list passes on any layout; a list with frames needs the canvas layout, at most six
    // entries and valid frames.
    if (s.canvasImages && !s.canvasImages->empty() &&
        (!canvas || s.canvasImages->size() > 6 || has_invalid_canvas_image(*s.canvasImages)))
      return fail_slide(": canvasImages require trusted image IDs and at most six frames within slide bounds");
    if (s.imageFrame && (!s.imageAttachmentId || !frame_within_slide(*s.imageFrame)))
      return fail_slide(": imageFrame requires an image within slide bounds");
    if (canvas) {
      auto checked = check_canvas();
      VELMORA_TRY(checked);
    }
    auto title = field(s.title, "title", 300);
    VELMORA_TRY(title);
    if (is_blank(s.title)) return fail_slide(" title must not be blank");
    // Points at the slide's optional members so that one loop can apply each field's own limit.
    // The title is left out because it is required and was checked above.
    const std::tuple<const std::optional<std::string>*, std::string_view, std::size_t> fields[] = {
        {&s.subtitle, "subtitle", 1000},
        {&s.body, "body", 20000},
        {&s.leftTitle, "leftTitle", 1000},
        {&s.leftBody, "leftBody", 20000},
        {&s.rightTitle, "rightTitle", 1000},
        {&s.rightBody, "rightBody", 20000},
        {&s.imageAttachmentId, "imageAttachmentId", 512},
        {&s.imageCaption, "imageCaption", 1000},
        {&s.notes, "notes", 20000},
        {&s.eyebrow, "eyebrow", 1000},
        {&s.takeaway, "takeaway", 2000},
    };
    for (const auto& [value, name, maximum] : fields) {
      // The first dereference gives the optional, so this skips absent fields; the second, below,
      // reaches the string.
      if (!*value) continue;
      auto checked = field(**value, name, maximum);
      VELMORA_TRY(checked);
    }
    // Only validity matters here: the normalized colour is dropped and the slide keeps the
    // spelling it came with.
    if (s.backgroundColor) {
      auto color = normalize_hex_color(*s.backgroundColor);
      if (!color) return fail_slide(": " + color.error());
    }
    if (s.elements.size() > 40) return fail_slide(" exceeds 40 custom elements");
    if (auto elements = check_custom_elements(s.elements); !elements) return fail_slide(": " + elements.error());
    auto texts = check_element_texts();
    VELMORA_TRY(texts);
    auto items = check_items();
    VELMORA_TRY(items);
    if (s.bullets.size() > 200) return fail_slide(" exceeds 200 bullets");
    for (const auto& bullet : s.bullets) {
      auto checked = check_text_field(bullet, label_ + " bullet", 4000, total_);
      VELMORA_TRY(checked);
    }
    if (!s.imageAttachmentId && s.imageCaption) return fail_slide(" imageCaption requires imageAttachmentId");
    // The earlier image checks test only that an ID is present, so a blank one gets as far as this
    // line.
    if (s.imageAttachmentId && is_blank(*s.imageAttachmentId))
      return fail_slide(" imageAttachmentId must not be blank");
    return {};
  }

 private:
  // The caller supplies the separator, either ": " or a plain space, as in "Slide 3" plus "
  // exceeds 200 bullets".
  std::unexpected<std::string> fail_slide(std::string_view rest) const { return core::fail(label_ + std::string(rest)); }

  core::Result<void> field(std::string_view text, std::string_view name, std::size_t maximum) {
    return check_text_field(text, label_ + " " + std::string(name), maximum, total_);
  }

  // Applies the extra canvas rules: a main image needs an explicit frame, the title must be
  // visible in a text element, and automatic content fields must be unused.
  core::Result<void> check_canvas() const {
    const auto& s = slide_;
    if (s.imageAttachmentId && !s.imageFrame) return fail_slide(": canvas image requires imageFrame");
    const auto title = without_whitespace(s.title);
    const bool titled = std::ranges::any_of(s.elements, [&](const PresentationElement& e) {
      // Whitespace is removed on both sides, so a title broken over two lines still matches. One
      // element must hold the whole title; pieces spread over several elements do not count. Blank
      // titles are left to run().
      return e.kind == "text" && e.text && without_whitespace(*e.text).find(title) != std::u32string::npos;
    });
    if (!titled)
      return fail_slide(": canvas requires a text element containing the slide title; no automatic title is added");
    // Items and bullets count as soon as one exists, while text fields count only when not blank,
    // so a subtitle of spaces is accepted.
    const bool automatic = !s.items.empty() || !s.bullets.empty() || !is_blank(s.subtitle) || !is_blank(s.body) ||
                           !is_blank(s.leftTitle) || !is_blank(s.leftBody) || !is_blank(s.rightTitle) ||
                           !is_blank(s.rightBody) || !is_blank(s.eyebrow) || !is_blank(s.takeaway);
    if (automatic)
      return fail_slide(": canvas visible content must use elements; do not mix automatic body, items or image fields");
    return {};
  }

  // Elements are turned into one JSON array because the shared text check works on JSON. An empty
  // element list gives an empty array.
  core::Result<void> check_element_texts() {
    core::Json elements = core::Json::array();
    for (const auto& element : slide_.elements) elements.push_back(element_to_json(element));
    return check_json_text_fields(elements, label_ + " custom element text", total_);
  }

  // The count is tested after the loop, so with seven items a text error in any of them is
  // reported before the excess.
  core::Result<void> check_items() {
    for (std::size_t k = 0; k < slide_.items.size(); ++k) {
      const auto& item = slide_.items[k];
      // field() puts the slide label in front, giving names such as "Slide 2 item 1 title".
      const std::string prefix = "item " + std::to_string(k + 1) + " ";
      auto title = field(item.title, prefix + "title", 1000);
      VELMORA_TRY(title);
      if (item.body) {
        auto body = field(*item.body, prefix + "body", 4000);
        VELMORA_TRY(body);
      }
      if (item.value) {
        auto value = field(*item.value, prefix + "value", 300);
        VELMORA_TRY(value);
      }
    }
    if (slide_.items.size() > 6) return fail_slide(" exceeds 6 presentation items");
    return {};
  }

  // Held by reference, so the slide and the total must outlive the checker; validate_presentation
  // creates and runs it within one expression.
  const ChatPresentationSlide& slide_;
  std::string label_;
  std::size_t& total_;
};

}  // namespace

// Absent and unknown names both fall back to Content, so this cannot be used to detect a bad name.
LayoutKind validation_layout(const ChatPresentationSlide& slide) {
  if (!slide.layout) return LayoutKind::Content;
  return layout_from_name(*slide.layout).value_or(LayoutKind::Content);
}

core::Result<DeckChoices> validate_presentation(const ChatPresentation& presentation) {
  // This limits input slides to 40; the 60-slide limit on output is a separate constant.
  if (presentation.slides.empty() || presentation.slides.size() > 40)
    return core::fail("Presentation must contain 1..=40 input slides");
  const auto palette = palette_for_theme(presentation.theme.value_or("light"));
  if (!palette) return core::fail("theme must be light, dark, warm, mono, vivid or pastel");
  const auto style = style_from_name(presentation.designStyle);
  if (!style)
    return core::fail("designStyle must be editorial, technical, minimal, cinematic, brutalist, soft or custom");
  // Starts from the theme's accent, which a valid accentColor replaces. An invalid one fails the
  // deck instead of falling back to the theme.
  std::string accent(palette->accent);
  if (presentation.accentColor) {
    auto normalized = normalize_hex_color(*presentation.accentColor);
    VELMORA_TRY(normalized);
    accent = std::move(*normalized);
  }
  // Must stay outside the slide loop, or each slide would start counting from zero again.
  std::size_t total = 0;
  auto title = check_text_field(presentation.title, "Presentation title", 300, total);
  VELMORA_TRY(title);
  if (is_blank(presentation.title)) return core::fail("Presentation title must not be blank");
  if (presentation.subtitle) {
    auto subtitle = check_text_field(*presentation.subtitle, "Presentation subtitle", 1000, total);
    VELMORA_TRY(subtitle);
  }
  for (std::size_t i = 0; i < presentation.slides.size(); ++i) {
    auto checked = SlideChecker(presentation.slides[i], i + 1, total).run();
    VELMORA_TRY(checked);
  }
  // Both optionals were tested above, so dereferencing them here is valid.
  return DeckChoices{.palette = *palette, .style = *style, .accent = std::move(accent)};
}

}  // namespace velmora::presentation
