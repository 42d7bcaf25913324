/*
 * Turns each free element into one DrawingML shape string, in list order. The element's percent
 * box becomes an EMU frame inside the slide, then text goes through a shrink-to-fit loop while
 * other kinds become a preset shape with fill and outline. Colours pass through one helper that
 * keeps "not given" apart from a value, which the fallback chains depend on.
 */
#include "presentation/custom_elements_xml.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "presentation/colors.hpp"
#include "presentation/deck_types.hpp"
#include "presentation/slide_geometry.hpp"
#include "presentation/text_measure.hpp"
#include "presentation/xml_parts.hpp"

namespace velmora::presentation {
namespace {

constexpr std::string_view kEllipsisMark = "…";

// Colours reaching the writer were validated by the deck builder.
std::optional<std::string> element_color(const std::optional<std::string>& color) {
  // An absent colour stays nullopt, so callers can try the next field or write no fill.
  if (!color) return std::nullopt;
  return normalize_hex_color(*color).value_or("");
}

Box element_frame(const PresentationElement& e) {
  const std::int64_t x = percent_to_emu_x(e.x);
  const std::int64_t y = percent_to_emu_y(e.y);
  // The width is cut at the right slide edge: x at 90% with a width of 20% keeps 10%. The inner
  // and outer limits of 1 keep the extent positive even when x lies on or past the edge.
  const std::int64_t cx = std::min(std::max<std::int64_t>(kSlideWidth - x, 1),
                                   std::max<std::int64_t>(percent_to_emu_x(e.width), 1));
  const std::int64_t cy = std::min(std::max<std::int64_t>(kSlideHeight - y, 1),
                                   std::max<std::int64_t>(percent_to_emu_y(e.height), 1));
  return Box{x, y, cx, cy};
}

std::string line_xml(const PresentationElement& e, double opacity) {
  std::optional<std::string> color = element_color(e.stroke);
  // Other shapes without a stroke get no outline, but a line is nothing except its outline, so it
  // borrows fill, then color, then a fixed grey.
  if (!color && e.kind == "line") {
    color = element_color(e.fill);
    if (!color) color = element_color(e.color);
    if (!color) color = "64748B";
  }
  if (!color) return "<a:ln><a:noFill/></a:ln>";
  // Points become EMU at 12700 each, so 1.5 gives 19050; a missing width means 1 pt, and a tiny
  // one is raised to 1 EMU.
  const std::int64_t width =
      e.strokeWidth ? std::max<std::int64_t>(saturating_round(static_cast<double>(*e.strokeWidth) * 12700), 1) : 12700;
  const std::int64_t alpha = saturating_round(opacity * 100000);
  return "<a:ln w=\"" + std::to_string(width) + "\"><a:solidFill><a:srgbClr val=\"" + *color + "\"><a:alpha val=\"" +
         std::to_string(alpha) + "\"/></a:srgbClr></a:solidFill><a:prstDash val=\"solid\"/><a:round/></a:ln>";
}

std::string text_element_xml(const PresentationElement& e, std::uint32_t id, const std::string& name,
                             const Box& frame, double opacity, bool typography) {
  std::optional<std::string> color = element_color(e.color);
  if (!color) color = element_color(e.fill);
  if (!color) color = element_color(e.stroke);
  if (!color) color = "172033";
  double size = std::clamp(static_cast<double>(e.fontSize.value_or(18.0F)), 8.0, 72.0);
  std::vector<std::string> lines;
  double line_height = 0;
  // Wraps again at every size, since smaller type changes both the line breaks and the capacity.
  // With a frame height of 1000000, 18 pt holds floor(949200 / 297180) = 3 lines, and 14 pt is the
  // first size that holds 4. Capacity is at least 1, so the last line always exists when the text
  // is cut at 8 pt.
  while (true) {
    lines = wrap_text_simple(e.text.value_or(""), static_cast<double>(frame.w), size);
    line_height = size * 1.3;
    const double unit = line_height * 12700;
    // The 50800 taken off covers the top and bottom insets of 22860 each written below, with a
    // little to spare.
    const auto capacity = static_cast<std::size_t>(
        std::max(1.0, std::floor(std::max(static_cast<double>(frame.h) - 50800, unit) / unit)));
    if (lines.size() <= capacity) break;
    if (size <= 8) {
      lines.resize(capacity);
      if (!lines.back().ends_with(kEllipsisMark)) lines.back() += kEllipsisMark;
      break;
    }
    size = std::max(size - 1, 8.0);
  }
  const std::string sz = std::to_string(saturating_round(size * 100));
  // Tested on the fitted size, so a text that starts at 30 pt and shrinks to 27 loses the serif
  // fonts.
  const bool serif = typography && size >= 28;
  const std::string fonts = std::string("<a:latin typeface=\"") + (serif ? "Georgia" : "Microsoft YaHei") +
                            "\"/><a:ea typeface=\"" + (serif ? "SimSun" : "Microsoft YaHei") + "\"/>";
  std::string out = "<p:sp><p:nvSpPr><p:cNvPr id=\"" + std::to_string(id) + "\" name=\"" + name +
                    "\"/><p:cNvSpPr txBox=\"1\"/><p:nvPr/></p:nvSpPr><p:spPr>" + transform_xml(frame) +
                    "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom><a:noFill/><a:ln><a:noFill/></a:ln></p:spPr>"
                    "<p:txBody><a:bodyPr wrap=\"square\" lIns=\"45720\" tIns=\"22860\" rIns=\"45720\" "
                    "bIns=\"22860\"><a:noAutofit/></a:bodyPr><a:lstStyle/><a:p><a:pPr algn=\"l\"><a:lnSpc>"
                    "<a:spcPts val=\"" +
                    std::to_string(saturating_round(line_height * 100)) + "\"/></a:lnSpc><a:buNone/></a:pPr>";
  // All lines share one paragraph and are joined by explicit breaks, so the wrapping measured
  // above is kept and the fixed line spacing applies to each line.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += "<a:br><a:rPr lang=\"zh-CN\" sz=\"" + sz + "\">" + fonts + "</a:rPr></a:br>";
    out += "<a:r><a:rPr lang=\"zh-CN\" sz=\"" + sz + "\" dirty=\"0\">" + solid_fill_xml(color, opacity) + fonts +
           "</a:rPr><a:t xml:space=\"preserve\">" + escape_xml_text(lines[i]) + "</a:t></a:r>";
  }
  return out + "<a:endParaRPr lang=\"zh-CN\" sz=\"" + sz + "\"/></a:p></p:txBody></p:sp>";
}

}  // namespace

std::string write_custom_elements(const std::vector<PresentationElement>& elements, bool typography) {
  std::string out;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const auto& e = elements[i];
    // Ids start at 1000 and follow the list position, so they are unique within one call until the
    // 32-bit cap.
    const auto id = static_cast<std::uint32_t>(std::min<std::uint64_t>(1000 + i, std::numeric_limits<std::uint32_t>::max()));
    const std::string name = escape_xml_text("Custom " + e.kind + " " + std::to_string(i + 1));
    const Box frame = element_frame(e);
    const double opacity = e.opacity.value_or(1.0F);
    if (e.kind == "text") {
      out += text_element_xml(e, id, name, frame, opacity, typography);
      continue;
    }
    // Any kind other than line, ellipse or text is drawn as a rectangle.
    const std::string_view preset = e.kind == "line" ? "line" : e.kind == "ellipse" ? "ellipse" : "rect";
    const std::string fill = e.kind == "line" ? "<a:noFill/>" : solid_fill_xml(element_color(e.fill), opacity);
    out += "<p:sp><p:nvSpPr><p:cNvPr id=\"" + std::to_string(id) + "\" name=\"" + name +
           "\"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr>" + transform_xml(frame) + "<a:prstGeom prst=\"" +
           std::string(preset) + "\"><a:avLst/></a:prstGeom>" + fill + line_xml(e, opacity) + "</p:spPr></p:sp>";
  }
  return out;
}

}  // namespace velmora::presentation
