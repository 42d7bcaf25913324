/*
 * Maps the deck records to JSON and back, and checks picture frames. Each JsonRecord
 * specialisation pairs JSON keys with the members they fill, and the core decoder and encoder work
 * from those tables, so one table serves both reading and writing. Decoding looks at the shape of
 * the JSON and not at positions: a frame that runs off the slide still decodes. Code that needs
 * usable positions has to run the frame checks at the end on the decoded records.
 */
#include "presentation/records.hpp"

#include <cmath>

#include "core/json/record.hpp"
#include "core/text.hpp"

namespace velmora::presentation {
namespace {

// Optional fields also take their default when an array form leaves them off.
constexpr core::FieldOption kOptional = core::default_if_missing;
// For plain vectors, which have no state of their own for null: a missing key and an explicit null
// both give an empty list.
constexpr core::FieldOption kListOrNull = core::default_if_missing | core::null_as_absent;

}  // namespace
}  // namespace velmora::presentation

namespace velmora::core {

using presentation::kListOrNull;
using presentation::kOptional;
using presentation::CanvasImage;
using presentation::ChatPresentation;
using presentation::ChatPresentationSlide;
using presentation::PresentationElement;
using presentation::PresentationImageFrame;
using presentation::PresentationItem;

// No member has a default option, so a frame sent without its height is an error and not a frame
// of height 0.
template <>
struct JsonRecord<PresentationImageFrame> {
  static constexpr std::string_view name = "PresentationImageFrame";
  static constexpr auto fields =
      std::tuple{field("x", &PresentationImageFrame::x), field("y", &PresentationImageFrame::y),
                 field("width", &PresentationImageFrame::width), field("height", &PresentationImageFrame::height)};
};

template <>
struct JsonRecord<CanvasImage> {
  static constexpr std::string_view name = "CanvasImage";
  static constexpr auto fields =
      std::tuple{field("imageAttachmentId", &CanvasImage::imageAttachmentId), field("frame", &CanvasImage::frame),
                 field("alt", &CanvasImage::alt)};
};

// The kind and the four position members must be present. The others are std::optional members, so
// a value that was left out stays distinct from 0 or an empty text.
template <>
struct JsonRecord<PresentationElement> {
  static constexpr std::string_view name = "PresentationElement";
  static constexpr auto fields = std::tuple{
      field("kind", &PresentationElement::kind),
      field("x", &PresentationElement::x),
      field("y", &PresentationElement::y),
      field("width", &PresentationElement::width),
      field("height", &PresentationElement::height),
      field("fill", &PresentationElement::fill, kOptional),
      field("stroke", &PresentationElement::stroke, kOptional),
      field("strokeWidth", &PresentationElement::strokeWidth, kOptional),
      field("opacity", &PresentationElement::opacity, kOptional),
      field("color", &PresentationElement::color, kOptional),
      field("fontSize", &PresentationElement::fontSize, kOptional),
      field("text", &PresentationElement::text, kOptional)};
  // A misspelt key such as "strokewidth" makes reading fail instead of being dropped silently. The
  // other records here do not set this.
  static constexpr bool deny_unknown_fields = true;
};

template <>
struct JsonRecord<PresentationItem> {
  static constexpr std::string_view name = "PresentationItem";
  static constexpr auto fields =
      std::tuple{field("title", &PresentationItem::title), field("body", &PresentationItem::body, kOptional),
                 field("value", &PresentationItem::value, kOptional)};
};

// The title is the one required key. canvasImages takes kOptional and not kListOrNull because its
// member is itself optional and has to keep none apart from an empty list.
template <>
struct JsonRecord<ChatPresentationSlide> {
  using S = ChatPresentationSlide;
  static constexpr std::string_view name = "ChatPresentationSlide";
  static constexpr auto fields = std::tuple{
      field("layout", &S::layout, kOptional),
      field("title", &S::title),
      field("subtitle", &S::subtitle, kOptional),
      field("body", &S::body, kOptional),
      field("bullets", &S::bullets, kListOrNull),
      field("leftTitle", &S::leftTitle, kOptional),
      field("leftBody", &S::leftBody, kOptional),
      field("rightTitle", &S::rightTitle, kOptional),
      field("rightBody", &S::rightBody, kOptional),
      field("imageAttachmentId", &S::imageAttachmentId, kOptional),
      field("imageFrame", &S::imageFrame, kOptional),
      field("cropMainPhoto", &S::cropMainPhoto, kOptional),
      field("atlasTypography", &S::atlasTypography, kOptional),
      field("canvasImages", &S::canvasImages, kOptional),
      field("imageCaption", &S::imageCaption, kOptional),
      field("notes", &S::notes, kOptional),
      field("eyebrow", &S::eyebrow, kOptional),
      field("takeaway", &S::takeaway, kOptional),
      field("items", &S::items, kListOrNull),
      field("backgroundColor", &S::backgroundColor, kOptional),
      field("elements", &S::elements, kListOrNull)};
};

template <>
struct JsonRecord<ChatPresentation> {
  static constexpr std::string_view name = "ChatPresentation";
  // The tuple order is also the order of the keys in the written JSON, so moving an entry changes
  // the output text.
  static constexpr auto fields = std::tuple{
      field("title", &ChatPresentation::title),
      field("subtitle", &ChatPresentation::subtitle, kOptional),
      field("theme", &ChatPresentation::theme, kOptional),
      field("designStyle", &ChatPresentation::designStyle, kOptional),
      field("accentColor", &ChatPresentation::accentColor, kOptional),
      field("slides", &ChatPresentation::slides)};
};

}  // namespace velmora::core

namespace velmora::presentation {

// There are three outcomes to tell apart: an error, success with an empty optional for null, and
// success with a presentation.
core::Result<std::optional<ChatPresentation>> deserialize_chat_presentation(const core::Json& value) {
  return core::decode_json<std::optional<ChatPresentation>>(value);
}

core::Result<std::string> serialize_chat_presentation(const ChatPresentation& presentation) {
  return core::encode_json_text(presentation, core::JsonStyle::Compact);
}

core::Json element_to_json(const PresentationElement& element) { return core::encode_json(element); }

// The far edges may touch the border: x 60 with width 40 gives 100 and passes, while width 41
// gives 101 and fails. A zero width or height fails too.
bool frame_within_slide(const PresentationImageFrame& frame) {
  const bool finite = std::isfinite(frame.x) && std::isfinite(frame.y) && std::isfinite(frame.width) &&
                      std::isfinite(frame.height);
  return finite && frame.x >= 0 && frame.y >= 0 && frame.width > 0 && frame.height > 0 &&
         frame.x + frame.width <= 100 && frame.y + frame.height <= 100;
}

// Trimming serves the blank test and leaves the stored id as it is, so an id with spaces around it
// passes here unchanged. An empty list gives false.
bool has_invalid_canvas_image(const std::vector<CanvasImage>& images) {
  for (const auto& image : images) {
    if (core::trim_unicode(image.imageAttachmentId).empty() || !frame_within_slide(image.frame)) return true;
  }
  return false;
}

}  // namespace velmora::presentation
