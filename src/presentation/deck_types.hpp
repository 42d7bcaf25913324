#pragma once
// The laid-out deck: what the planner hands the PPTX writers. Lengths are EMU
// on a 12192000 x 6858000 slide, font sizes whole points.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "presentation/records.hpp"

namespace velmora::presentation {

inline constexpr std::int64_t kSlideWidth = 12192000;
inline constexpr std::int64_t kSlideHeight = 6858000;
inline constexpr std::int64_t kEmuPerPoint = 12700;
inline constexpr std::int64_t kEmuPerInch = 914400;
inline constexpr std::size_t kMaxOutputSlides = 60;

// The thirteen layouts; the value is the layout's number in the package.
enum class LayoutKind : std::uint8_t {
  Cover = 0,
  Section,
  Content,
  TwoColumn,
  ImageLeft,
  ImageRight,
  Statement,
  Insight,
  Metrics,
  Process,
  Comparison,
  Grid,
  Canvas,
};
inline constexpr std::size_t kLayoutCount = 13;

std::string_view layout_name(LayoutKind kind);
std::optional<LayoutKind> layout_from_name(std::string_view name);
// The display name of the layout part ("Two column", "Freeform canvas").
std::string_view layout_display_name(LayoutKind kind);
bool is_structured(LayoutKind kind);

struct ThemePalette {
  std::string_view name;
  std::string_view background, text, muted, accent, line, surface, soft;
};
std::optional<ThemePalette> palette_for_theme(std::string_view theme);

enum class DesignStyle : std::uint8_t {
  Editorial = 1,
  Technical = 2,
  Minimal = 3,
  Cinematic = 4,
  Brutalist = 5,
  Soft = 6,
  Custom = 7,
};

struct Box {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t w = 0;
  std::int64_t h = 0;
  std::int64_t right() const { return x + w; }
  std::int64_t bottom() const { return y + h; }
  bool operator==(const Box&) const = default;
};
// Open interiors intersect: touching edges do not overlap.
bool boxes_overlap(const Box& a, const Box& b);

// A normalised picture the loader hands the builder.
struct TrustedImage {
  std::string bytes;
  std::string format;  // "png", "jpg" or "jpeg" in any letter case
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
using TrustedImages = std::map<std::string, TrustedImage, std::less<>>;

struct EmbeddedImage {
  std::string attachment_id;
  std::string extension;  // "png" or "jpg"
};

struct TextParagraph {
  std::vector<std::string> lines;
  bool bullet = false;
  bool indent = false;
  bool bold = false;
  bool operator==(const TextParagraph&) const = default;
};

// One fitted text region of an item: its box, lines, size and line spacing.
struct TextRegion {
  Box frame;
  std::vector<std::string> lines;
  int size = 0;
  int line_height = 0;
  std::optional<std::string> overflow_note;
};

struct ItemBox {
  Box box;
  TextRegion title;
  TextRegion body;
  TextRegion value;
};

struct PlannedSlide {
  std::optional<Box> image_placement;
  std::optional<std::size_t> main_image;
  std::vector<std::string> title_lines;
  std::vector<std::string> subtitle_lines;
  std::vector<PresentationElement> elements;
  std::vector<PresentationImageFrame> canvas_frames;
  std::vector<TextParagraph> body;
  std::vector<TextParagraph> right_body;
  std::vector<std::string> caption_lines;
  std::vector<std::string> eyebrow_lines;
  std::vector<std::string> takeaway_lines;
  std::vector<ItemBox> items;
  std::optional<std::string> notes;
  std::optional<std::string> background;
  std::size_t source_slide = 0;
  std::size_t page = 0;
  Box title_box;
  int line_height = 0;
  int paragraph_spacing = 0;
  Box body_region;
  Box second_region;
  int title_size = 0;
  int subtitle_size = 0;
  int body_size = 0;
  LayoutKind layout = LayoutKind::Content;
};

struct PresentationDeckPlan {
  std::string accent;
  std::vector<PlannedSlide> slides;
  std::vector<EmbeddedImage> images;
  std::vector<std::string> warnings;
  ThemePalette palette;
  DesignStyle style = DesignStyle::Custom;
};

}  // namespace velmora::presentation
