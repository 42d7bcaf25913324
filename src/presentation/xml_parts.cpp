/*
 * Builds slide XML by plain string concatenation: small helpers yield the namespace list, the
 * frame transform and the run properties, and the shape writers join them into one finished p:sp
 * or p:pic element. The only state is the string being built, so a tag opened in one literal of a
 * writer must be closed by a later one. Names, descriptions and paragraph text pass through
 * escape_xml_text; colours, preset names, placeholder types and the crop fragment go in as given
 * and must already be valid XML there. Notes take the longest path: line endings are normalized,
 * split into paragraphs, then written as a text box.
 */
#include "presentation/xml_parts.hpp"

#include "presentation/text_blocks.hpp"
#include "presentation/text_measure.hpp"

namespace velmora::presentation {
namespace {

// DrawingML counts font sizes in hundredths of a point, so a style size of 14 is written as
// sz="1400".
std::string run_properties(const TextBoxStyle& style, bool bold) {
  return "<a:rPr lang=\"zh-CN\" altLang=\"en-US\" sz=\"" + std::to_string(style.size * 100) + "\" b=\"" +
         (bold ? "1" : "0") + "\" dirty=\"0\"><a:solidFill><a:srgbClr val=\"" + style.color +
         "\"/></a:solidFill>" + std::string(kFontTriple) + "</a:rPr>";
}

// Names decide alignment: the process step regions are centred.
std::pair<std::string_view, std::string_view> alignment_for(std::string_view name) {
  // The match is exact and case-sensitive, so renaming one of these regions where it is created
  // silently moves its text back to left and top.
  if (name == "Process marker") return {"ctr", "ctr"};
  if (name == "Process step" || name == "Process detail") return {"ctr", "t"};
  return {"l", "t"};
}

}  // namespace

std::string presentation_namespaces() {
  return "xmlns:a=\"" + std::string(kNsDrawing) + "\" xmlns:r=\"" + std::string(kNsRelationships) +
         "\" xmlns:p=\"" + std::string(kNsPresentation) + "\"";
}

// Leaves the root element open; the caller has to append the matching closing tag.
std::string presentation_root_opening(std::string_view element) {
  return std::string(kXmlDeclaration) + "\n<p:" + std::string(element) + " " + presentation_namespaces() + ">";
}

// Coordinates are written unchanged in EMU (914400 to the inch), so 548640 is 0.6 inch. The schema
// wants the offset before the extent.
std::string transform_xml(const Box& frame) {
  return "<a:xfrm><a:off x=\"" + std::to_string(frame.x) + "\" y=\"" + std::to_string(frame.y) +
         "\"/><a:ext cx=\"" + std::to_string(frame.w) + "\" cy=\"" + std::to_string(frame.h) + "\"/></a:xfrm>";
}

// Lines arrive already broken: each paragraph becomes one a:p, and its lines are parted by
// explicit a:br elements. The id must be unique within the slide or notes part.
std::string write_text_box(std::uint32_t id, std::string_view name, const Box& frame,
                           const std::vector<TextParagraph>& paragraphs, const TextBoxStyle& style,
                           std::optional<std::string_view> placeholder) {
  const auto [align, anchor] = alignment_for(name);
  std::string out = "<p:sp><p:nvSpPr><p:cNvPr id=\"" + std::to_string(id) + "\" name=\"" + escape_xml_text(name) +
                    "\"/><p:cNvSpPr txBox=\"1\"/><p:nvPr>";
  if (placeholder) out += "<p:ph type=\"" + std::string(*placeholder) + "\" idx=\"1\"/>";
  // Zero insets make the usable text width equal to the frame width, so lines measured against the
  // frame still fit. With autofit off and overflow allowed, text that is too tall runs past the
  // frame instead of being shrunk.
  out += "</p:nvPr></p:nvSpPr><p:spPr>" + transform_xml(frame) +
         "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom><a:noFill/><a:ln><a:noFill/></a:ln></p:spPr><p:txBody>"
         "<a:bodyPr wrap=\"square\" lIns=\"0\" tIns=\"0\" rIns=\"0\" bIns=\"0\" anchor=\"" +
         std::string(anchor) +
         "\" vertOverflow=\"overflow\" horzOverflow=\"overflow\"><a:noAutofit/></a:bodyPr><a:lstStyle/>";
  // A text body must hold at least one paragraph, so an empty list still writes an empty one.
  if (paragraphs.empty()) out += "<a:p/>";
  for (const auto& paragraph : paragraphs) {
    // The child order is fixed by the schema: line spacing, space after, then the bullet elements.
    // The negative indent hangs the bullet left of the text: with both flags set it starts at
    // 304800 - 228600 = 76200 EMU. Spacing is in hundredths of a point, so 19 becomes 1900.
    out += "<a:p><a:pPr marL=\"" + std::string(paragraph.indent ? "304800" : "0") + "\" indent=\"" +
           (paragraph.bullet ? "-228600" : "0") + "\" algn=\"" + std::string(align) +
           "\"><a:lnSpc><a:spcPts val=\"" + std::to_string(style.line_spacing * 100) +
           "\"/></a:lnSpc><a:spcAft><a:spcPts val=\"" + std::to_string(style.space_after * 100) +
           "\"/></a:spcAft>";
    out += paragraph.bullet ? "<a:buFont typeface=\"Microsoft YaHei\"/><a:buChar char=\"&#8226;\"/>" : "<a:buNone/>";
    out += "</a:pPr>";
    const std::string properties = run_properties(style, paragraph.bold);
    // Three lines give run, break, run, break, run. The break carries the same properties as the
    // runs so that it does not fall back to another font size. A paragraph without lines keeps
    // only its end properties.
    for (std::size_t i = 0; i < paragraph.lines.size(); ++i) {
      if (i > 0) out += "<a:br>" + properties + "</a:br>";
      out += "<a:r>" + properties + "<a:t xml:space=\"preserve\">" + escape_xml_text(paragraph.lines[i]) +
             "</a:t></a:r>";
    }
    out += "<a:endParaRPr lang=\"zh-CN\" sz=\"" + std::to_string(style.size * 100) + "\"/></a:p>";
  }
  return out + "</p:txBody></p:sp>";
}

// The relationship number must match an rId entry in the relationships of the part that holds the
// picture.
std::string write_picture(std::uint32_t id, std::size_t relationship, const Box& frame, std::string_view description,
                          std::string_view crop) {
  // The crop fragment sits between the blip and the stretch, the only place the schema takes a
  // source rectangle; an empty crop shows the whole image.
  return "<p:pic><p:nvPicPr><p:cNvPr id=\"" + std::to_string(id) + "\" name=\"Embedded image\" descr=\"" +
         escape_xml_text(description) +
         "\"/><p:cNvPicPr><a:picLocks noChangeAspect=\"1\"/></p:cNvPicPr><p:nvPr/></p:nvPicPr><p:blipFill>"
         "<a:blip r:embed=\"rId" +
         std::to_string(relationship) + "\"/>" + std::string(crop) +
         "<a:stretch><a:fillRect/></a:stretch></p:blipFill><p:spPr>" + transform_xml(frame) +
         "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></p:spPr></p:pic>";
}

std::string write_preset_shape(std::uint32_t id, std::string_view name, const Box& frame, std::string_view preset,
                               std::string_view fill, std::optional<std::uint32_t> alpha,
                               std::optional<std::string_view> line) {
  std::string out = "<p:sp><p:nvSpPr><p:cNvPr id=\"" + std::to_string(id) + "\" name=\"" + escape_xml_text(name) +
                    "\"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr>" + transform_xml(frame) + "<a:prstGeom prst=\"" +
                    std::string(preset) + "\"><a:avLst/></a:prstGeom>";
  // The fill "none" wins over an alpha value, which is then ignored. Alpha is in thousandths of a
  // percent, so 50000 is half opaque.
  if (fill == "none")
    out += "<a:noFill/>";
  else if (alpha)
    out += "<a:solidFill><a:srgbClr val=\"" + std::string(fill) + "\"><a:alpha val=\"" + std::to_string(*alpha) +
           "\"/></a:srgbClr></a:solidFill>";
  else
    out += "<a:solidFill><a:srgbClr val=\"" + std::string(fill) + "\"/></a:solidFill>";
  // 12700 EMU is a one point outline. Without a line colour the outline is switched off
  // explicitly, so no theme outline can appear.
  if (line)
    out += "<a:ln w=\"12700\"><a:solidFill><a:srgbClr val=\"" + std::string(*line) + "\"/></a:solidFill></a:ln>";
  else
    out += "<a:ln><a:noFill/></a:ln>";
  return out + "</p:spPr></p:sp>";
}

std::string write_notes_slide_xml(std::string_view notes) {
  std::string out = std::string(kXmlDeclaration) + "\n<p:notes " + presentation_namespaces() + "><p:cSld>" +
                    std::string(kEmptyShapeTreeHead);
  const TextBoxStyle style{.color = "172033", .line_spacing = 19, .space_after = 4, .size = 14};
  // The id is 2 because the shape tree head already uses 1 for the group itself. That head also
  // leaves p:spTree open, and the return below closes it.
  out += write_text_box(2, "Speaker notes", Box{548640, 3474720, 5760720, 5029200},
                        line_paragraphs(normalize_line_endings(notes)), style, "body");
  return out + "</p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:notes>";
}

}  // namespace velmora::presentation
