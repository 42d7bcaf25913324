/*
 * Builds the XML of a presentation's theme, slide master, layouts and notes master as strings. The
 * theme writer puts the palette into named colour slots, and both masters refer to those slots
 * through one shared colour map. The writers keep no state and may be called in any order. Palette
 * names and colours are joined in without XML escaping, so they must be plain attribute text, with
 * colours as bare RRGGBB digits.
 */
#include "presentation/fixed_package_parts.hpp"

#include "presentation/xml_parts.hpp"

namespace velmora::presentation {
namespace {

// bg1 points at lt1 and tx1 at dk1, so the theme's lt1 slot is the page background and dk1 the
// text.
constexpr std::string_view kColorMap =
    R"(<p:clrMap bg1="lt1" tx1="dk1" bg2="lt2" tx2="dk2" accent1="accent1" accent2="accent2" accent3="accent3" )"
    R"(accent4="accent4" accent5="accent5" accent6="accent6" hlink="hlink" folHlink="folHlink"/>)";

std::string color_slot(std::string_view slot, std::string_view color) {
  return "<a:" + std::string(slot) + "><a:srgbClr val=\"" + std::string(color) + "\"/></a:" + std::string(slot) + ">";
}

std::string theme_font(std::string_view name) {
  return "<a:" + std::string(name) +
         R"(><a:latin typeface="Microsoft YaHei"/><a:ea typeface="Microsoft YaHei"/><a:cs typeface="Microsoft YaHei"/>)"
         R"(<a:font script="Hans" typeface="Microsoft YaHei"/><a:font script="Hant" typeface="Microsoft JhengHei"/>)"
         R"(<a:font script="Jpan" typeface="Yu Gothic"/><a:font script="Hang" typeface="Malgun Gothic"/></a:)" +
         std::string(name) + ">";
}

std::string repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

}  // namespace

std::string write_theme_xml(const ThemePalette& palette, std::string_view accent) {
  // phClr stands for the colour of the shape that uses the style, so these fills take on that
  // shape's own colour.
  constexpr std::string_view kSolid = R"(<a:solidFill><a:schemeClr val="phClr"/></a:solidFill>)";
  std::string out = std::string(kXmlDeclaration) + "\n<a:theme xmlns:a=\"" + std::string(kNsDrawing) + "\" name=\"" +
                    std::string(palette.name) + "\"><a:themeElements><a:clrScheme name=\"" +
                    std::string(palette.name) + "\">";
  // The schema fixes this order of slots. Only accent1 follows the caller's accent; accents 2 to 6
  // and the two link colours are the same for each palette.
  out += color_slot("dk1", palette.text) + color_slot("lt1", palette.background) + color_slot("dk2", palette.muted) +
         color_slot("lt2", palette.line) + color_slot("accent1", accent) + color_slot("accent2", "438A78") +
         color_slot("accent3", "B98439") + color_slot("accent4", "8070AF") + color_slot("accent5", "387C9B") +
         color_slot("accent6", "B3656E") + color_slot("hlink", "0563C1") + color_slot("folHlink", "954F72");
  out += R"(</a:clrScheme><a:fontScheme name="Chinese capable">)" + theme_font("majorFont") + theme_font("minorFont");
  // The format scheme needs at least three entries in each of its four lists, hence the repeats of
  // 3 and the three line widths.
  out += R"(</a:fontScheme><a:fmtScheme name="Native"><a:fillStyleLst>)" + repeated(kSolid, 3) +
         "</a:fillStyleLst><a:lnStyleLst>";
  // Widths are in EMU, 12700 to the point: 0.5, 1 and 1.5 pt.
  for (int width : {6350, 12700, 19050})
    out += "<a:ln w=\"" + std::to_string(width) + "\" cap=\"flat\" cmpd=\"sng\" algn=\"ctr\">" + std::string(kSolid) +
           R"(<a:prstDash val="solid"/><a:miter lim="800000"/></a:ln>)";
  out += "</a:lnStyleLst><a:effectStyleLst>" + repeated("<a:effectStyle><a:effectLst/></a:effectStyle>", 3) +
         "</a:effectStyleLst><a:bgFillStyleLst>" + repeated(kSolid, 3) +
         "</a:bgFillStyleLst></a:fmtScheme></a:themeElements><a:objectDefaults/><a:extraClrSchemeLst/></a:theme>";
  return out;
}

std::string write_slide_master_xml(const ThemePalette& palette) {
  // kEmptyShapeTreeHead leaves p:spTree open, so each writer that uses it closes the tree itself.
  std::string out = presentation_root_opening("sldMaster") + "<p:cSld name=\"" + std::string(palette.name) +
                    " native master\">" + std::string(kEmptyShapeTreeHead) + "</p:spTree></p:cSld>" +
                    std::string(kColorMap) + "<p:sldLayoutIdLst>";
  // Layout ids must be 2147483648 or higher; the first is 2147483649 and goes with rId1. The
  // master's relationships must number the layouts the same way.
  for (std::size_t j = 1; j <= kLayoutCount; ++j)
    out += "<p:sldLayoutId id=\"" + std::to_string(2147483648ULL + j) + "\" r:id=\"rId" + std::to_string(j) + "\"/>";
  // sz is in hundredths of a point, so titles default to 32 pt and body text to 22 pt.
  out += "</p:sldLayoutIdLst><p:txStyles><p:titleStyle><a:lvl1pPr><a:defRPr sz=\"3200\">" + std::string(kFontTriple) +
         "</a:defRPr></a:lvl1pPr></p:titleStyle><p:bodyStyle><a:lvl1pPr><a:defRPr sz=\"2200\">" +
         std::string(kFontTriple) +
         "</a:defRPr></a:lvl1pPr></p:bodyStyle><p:otherStyle><a:defPPr><a:defRPr lang=\"zh-CN\">" +
         std::string(kFontTriple) + "</a:defRPr></a:defPPr></p:otherStyle></p:txStyles></p:sldMaster>";
  return out;
}

// Each kind yields a blank layout that differs only in its display name; the colour map is
// inherited from the master.
std::string write_slide_layout_xml(LayoutKind kind) {
  return std::string(kXmlDeclaration) + "\n<p:sldLayout " + presentation_namespaces() +
         " type=\"blank\" preserve=\"1\"><p:cSld name=\"" + std::string(layout_display_name(kind)) + "\">" +
         std::string(kEmptyShapeTreeHead) +
         "</p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sldLayout>";
}

std::string write_notes_master_xml() {
  return presentation_root_opening("notesMaster") + "<p:cSld>" + std::string(kEmptyShapeTreeHead) +
         "</p:spTree></p:cSld>" + std::string(kColorMap) + "<p:notesStyle><a:lvl1pPr><a:defRPr sz=\"1400\">" +
         std::string(kFontTriple) + "</a:defRPr></a:lvl1pPr></p:notesStyle></p:notesMaster>";
}

}  // namespace velmora::presentation
