#pragma once
// The structured deck an agent sends for a PPTX file: presentation, slides,
// items, image frames, canvas images and free elements. Reading checks JSON
// types and required keys only; the deck builder judges the content.
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/result.hpp"

namespace velmora::presentation {

// A rectangle in percent of the slide: x and width of its width, y and height of its height.
struct PresentationImageFrame {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

struct CanvasImage {
  std::string imageAttachmentId;
  PresentationImageFrame frame;
  std::optional<std::string> alt;
};

struct PresentationElement {
  std::string kind;
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  std::optional<std::string> fill;
  std::optional<std::string> stroke;
  std::optional<float> strokeWidth;
  std::optional<float> opacity;
  std::optional<std::string> color;
  std::optional<float> fontSize;
  std::optional<std::string> text;
};

struct PresentationItem {
  std::string title;
  std::optional<std::string> body;
  std::optional<std::string> value;
};

struct ChatPresentationSlide {
  std::optional<std::string> layout;
  std::string title;
  std::optional<std::string> subtitle;
  std::optional<std::string> body;
  std::vector<std::string> bullets;
  std::optional<std::string> leftTitle;
  std::optional<std::string> leftBody;
  std::optional<std::string> rightTitle;
  std::optional<std::string> rightBody;
  std::optional<std::string> imageAttachmentId;
  std::optional<PresentationImageFrame> imageFrame;
  bool cropMainPhoto = false;
  bool atlasTypography = false;
  // None and empty differ here: [] is a list, null or a missing key is none.
  std::optional<std::vector<CanvasImage>> canvasImages;
  std::optional<std::string> imageCaption;
  std::optional<std::string> notes;
  std::optional<std::string> eyebrow;
  std::optional<std::string> takeaway;
  std::vector<PresentationItem> items;
  std::optional<std::string> backgroundColor;
  std::vector<PresentationElement> elements;
};

struct ChatPresentation {
  std::string title;
  std::optional<std::string> subtitle;
  std::optional<std::string> theme;
  std::optional<std::string> designStyle;
  std::optional<std::string> accentColor;
  std::vector<ChatPresentationSlide> slides;
};

// Null reads as no presentation; otherwise the record or the reader's error.
core::Result<std::optional<ChatPresentation>> deserialize_chat_presentation(const core::Json& value);
// Compact JSON with every field in declaration order (none as null).
core::Result<std::string> serialize_chat_presentation(const ChatPresentation& presentation);
// An element as a generic JSON object with its members in field order.
core::Json element_to_json(const PresentationElement& element);

// A frame lies within the slide: finite, non-negative origin, positive size,
// far edges at most 100.
bool frame_within_slide(const PresentationImageFrame& frame);
// True when some canvas image has a blank id or a frame outside the slide.
bool has_invalid_canvas_image(const std::vector<CanvasImage>& images);

}  // namespace velmora::presentation
