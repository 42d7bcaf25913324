#pragma once
// The DrawingML and PresentationML fragments every generated part is built
// from: escaping, the declaration and root openings, text boxes, pictures,
// preset shapes and the speaker-notes part. Parts are one line, no whitespace
// between elements.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/xml_text.hpp"
#include "presentation/deck_types.hpp"

namespace velmora::presentation {

inline constexpr std::string_view kXmlDeclaration = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
inline constexpr std::string_view kNsDrawing = "http://schemas.openxmlformats.org/drawingml/2006/main";
inline constexpr std::string_view kNsRelationships =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr std::string_view kNsPresentation = "http://schemas.openxmlformats.org/presentationml/2006/main";
inline constexpr std::string_view kFontTriple =
    R"(<a:latin typeface="Microsoft YaHei"/><a:ea typeface="Microsoft YaHei"/><a:cs typeface="Microsoft YaHei"/>)";
inline constexpr std::string_view kEmptyShapeTreeHead =
    R"(<p:spTree><p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr>)"
    R"(<a:xfrm><a:off x="0" y="0"/><a:ext cx="0" cy="0"/><a:chOff x="0" y="0"/><a:chExt cx="0" cy="0"/></a:xfrm>)"
    R"(</p:grpSpPr>)";

// The one XML text escaper (core's).
using core::escape_xml_text;

// The declaration and a line feed, then `<p:{element} xmlns:a xmlns:r xmlns:p>`.
std::string presentation_root_opening(std::string_view element);
// The a, r and p namespace declarations, as the slide and notes roots carry them.
std::string presentation_namespaces();

std::string transform_xml(const Box& frame);

struct TextBoxStyle {
  std::string color;
  int line_spacing = 0;
  int space_after = 0;
  int size = 0;
};

std::string write_text_box(std::uint32_t id, std::string_view name, const Box& frame,
                           const std::vector<TextParagraph>& paragraphs, const TextBoxStyle& style,
                           std::optional<std::string_view> placeholder = std::nullopt);
std::string write_picture(std::uint32_t id, std::size_t relationship, const Box& frame, std::string_view description,
                          std::string_view crop);
std::string write_preset_shape(std::uint32_t id, std::string_view name, const Box& frame, std::string_view preset,
                               std::string_view fill, std::optional<std::uint32_t> alpha,
                               std::optional<std::string_view> line);
std::string write_notes_slide_xml(std::string_view notes);

}  // namespace velmora::presentation
