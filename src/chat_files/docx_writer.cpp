/*
 * Turns a prepared document into a Word package: a ZIP archive of XML parts and picture files. The
 * helpers build each part as a string, and write_docx_package sends them to the sink one after
 * another until one fails. The parts depend on each other by name: a picture's position in
 * document.images fixes its file name, its relationship id and the id its drawing embeds, while
 * paragraph style ids must exist in styles.xml. The pictures are reached through pointers and must
 * outlive the write.
 */
#include "chat_files/docx_writer.hpp"

#include <cmath>

#include "chat_files/package_parts.hpp"
#include "chat_files/xml_text.hpp"
#include "chat_files/text_format.hpp"

namespace velmora::chat_files {
namespace {

constexpr std::string_view kStandaloneDeclaration = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
constexpr std::string_view kPlainDeclaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";
// Half points for heading levels 1 to 6, so 36 is 18 pt. Level 6 equals the body default of 22 and
// stands out by bold type and spacing.
constexpr std::array<int, 6> kHeadingHalfPoints{36, 30, 26, 24, 23, 22};

// The path is relative to word/, as the relationship target needs it; the ZIP entry name adds that
// prefix. Both must use this function or the link breaks. Index 0 with png gives media/image1.png.
std::string media_name(std::size_t index, const LoadedImage& image) {
  return format_text("media/image{}.{}", index + 1, image.extension);
}

std::string content_types(const PreparedDocument& document) {
  const auto uses = [&](std::string_view extension) {
    return std::ranges::any_of(document.images, [&](const LoadedImage* image) { return image->extension == extension; });
  };
  std::string defaults;
  // An extension is declared once however many pictures share it, since a repeated Default entry
  // makes the package invalid. A further picture format would need its own line here.
  if (uses("png")) defaults += R"(<Default Extension="png" ContentType="image/png"/>)";
  if (uses("jpg")) defaults += R"(<Default Extension="jpg" ContentType="image/jpeg"/>)";
  return std::string(kStandaloneDeclaration) +
         R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/>)" +
         defaults +
         R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/><Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/><Override PartName="/docProps/core.xml" ContentType="application/vnd.openxmlformats-package.core-properties+xml"/><Override PartName="/docProps/app.xml" ContentType="application/vnd.openxmlformats-officedocument.extended-properties+xml"/></Types>)";
}

std::string docx_package_relationships() {
  return std::string(kStandaloneDeclaration) +
         R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/><Relationship Id="rId2" Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties" Target="docProps/core.xml"/><Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties" Target="docProps/app.xml"/></Relationships>)";
}

std::string document_relationships(const PreparedDocument& document) {
  std::string xml = std::string(kPlainDeclaration) +
                    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)";
  for (std::size_t i = 0; i < document.images.size(); ++i) {
    // The ids count from 1 in the order of document.images, the numbering picture_paragraph uses
    // for r:embed. The prefix keeps them apart from rId1, the styles link.
    xml += format_text(R"(<Relationship Id="rIdImage{}" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" Target="{}"/>)",
                       i + 1, media_name(i, *document.images[i]));
  }
  return xml + "</Relationships>";
}

// The result must be a style id that build_docx_styles defines, so a heading's level has to lie
// between 1 and 6.
std::string block_style(const DocumentBlock& block) {
  switch (block.kind) {
    case BlockKind::Heading: return "Heading" + std::to_string(block.level);
    case BlockKind::ListItem: return "ListParagraph";
    case BlockKind::Paragraph:
    case BlockKind::CodeLine: break;
  }
  return "Normal";
}

// number counts placements while image_index names the stored file. If images[0] is placed again
// as the third picture, the drawing gets id 3 and still embeds rIdImage1. keepNext holds the
// picture on the same page as the caption that follows, and line spacing 240 replaces the wider
// default of 280.
std::string picture_paragraph(const DocxExtent& extent, std::size_t number, std::string_view caption,
                              std::size_t image_index) {
  return format_text(
      R"(<w:p><w:pPr><w:keepNext/><w:keepLines/><w:spacing w:before="60" w:after="40" w:line="240" w:lineRule="auto"/><w:jc w:val="center"/></w:pPr><w:r><w:drawing><wp:inline distT="0" distB="0" distL="0" distR="0"><wp:extent cx="{0}" cy="{1}"/><wp:docPr id="{2}" name="Figure {2}" descr="{3}"/><wp:cNvGraphicFramePr><a:graphicFrameLocks noChangeAspect="1"/></wp:cNvGraphicFramePr><a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture"><pic:pic><pic:nvPicPr><pic:cNvPr id="{2}" name="Figure {2}"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed="rIdImage{4}"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="{0}" cy="{1}"/></a:xfrm><a:prstGeom prst="rect"><a:avLst/></a:prstGeom></pic:spPr></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>)",
      extent.cx, extent.cy, number, escape_xml_text(caption), image_index + 1);
}

// Items keep their reading order. One without a block is a picture, and its image_index must be a
// valid index into document.images. Its caption serves as the drawing's description and as the
// visible paragraph below.
std::string document_part(const PreparedDocument& document) {
  std::string body;
  std::size_t picture_number = 0;
  for (const auto& item : document.items) {
    if (item.block) {
      body += render_docx_paragraph(block_style(*item.block), item.block->text);
      continue;
    }
    const LoadedImage& image = *document.images[item.image_index];
    body += picture_paragraph(docx_image_extent(image.width, image.height), ++picture_number, item.caption,
                              item.image_index);
    body += render_docx_paragraph("Caption", item.caption);
  }
  // Page sizes are in twentieths of a point: 11906 less two margins of 1440 leaves 9026, or 451.3
  // points, the width limit in docx_image_extent. Change them together.
  return std::string(kStandaloneDeclaration) +
         R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture"><w:body>)" +
         body +
         R"(<w:sectPr><w:pgSz w:w="11906" w:h="16838"/><w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440"/></w:sectPr></w:body></w:document>)";
}

std::string core_properties(std::string_view title, std::int64_t now_millis) {
  return std::string(kStandaloneDeclaration) +
         R"(<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"><dc:title>)" +
         escape_xml_text(title) + R"(</dc:title><dc:creator>Velmora AI</dc:creator><dcterms:created xsi:type="dcterms:W3CDTF">)" +
         rfc3339_utc(now_millis) + "</dcterms:created></cp:coreProperties>";
}

std::string docx_app_properties() {
  return std::string(kStandaloneDeclaration) +
         R"(<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/extended-properties"><Application>Velmora</Application></Properties>)";
}

}  // namespace

DocxExtent docx_image_extent(std::uint32_t width, std::uint32_t height) {
  // A pixel becomes 0.75 point unless the width limit of 451.3 or the height limit of 288 asks for
  // less; one factor for both sides keeps the proportions. A 400 x 300 picture becomes 300 x 225
  // points, which at 12700 EMU per point is 3810000 x 2857500. A 1000 x 1000 picture is held by
  // its height to a factor of 0.288. Both sides must be above zero.
  float scale = std::min(451.3f / static_cast<float>(width), 0.75f);
  scale = std::min(288.0f / static_cast<float>(height), scale);
  const float cx = static_cast<float>(width) * scale * 12700.0f;
  const float cy = scale * static_cast<float>(height) * 12700.0f;
  return {static_cast<std::uint64_t>(std::round(cx)), static_cast<std::uint64_t>(std::round(cy))};
}

std::string render_docx_paragraph(std::string_view style, std::string_view text) {
  std::string runs;
  std::size_t start = 0;
  while (true) {
    const auto tab = text.find('\t', start);
    // For the last piece tab is npos, and substr cuts the huge count npos - start to the end of
    // the text. Text without tabs, even empty text, still gives one w:t element. The preserve
    // attribute keeps leading and trailing spaces, which Word would otherwise drop.
    runs += R"(<w:t xml:space="preserve">)" + escape_xml_text(text.substr(start, tab - start)) + "</w:t>";
    if (tab == std::string_view::npos) break;
    runs += "<w:tab/>";
    start = tab + 1;
  }
  return format_text(R"(<w:p><w:pPr><w:pStyle w:val="{}"/></w:pPr><w:r>{}</w:r></w:p>)", style, runs);
}

std::string build_docx_styles() {
  std::string headings;
  for (int level = 1; level <= 6; ++level) {
    // Outline levels count from 0, so Heading1 gets outlineLvl 0 and size 36, the first array
    // entry.
    headings += format_text(
        R"(<w:style w:type="paragraph" w:styleId="Heading{0}"><w:name w:val="heading {0}"/><w:basedOn w:val="Normal"/><w:next w:val="Normal"/><w:pPr><w:keepNext/><w:keepLines/><w:spacing w:before="120" w:after="80"/><w:outlineLvl w:val="{1}"/></w:pPr><w:rPr><w:b/><w:sz w:val="{2}"/></w:rPr></w:style>)",
        level, level - 1, kHeadingHalfPoints[static_cast<std::size_t>(level - 1)]);
  }
  return std::string(kPlainDeclaration) +
         R"(<w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii="Aptos" w:hAnsi="Aptos" w:eastAsia="Microsoft YaHei"/><w:sz w:val="22"/></w:rPr></w:rPrDefault><w:pPrDefault><w:pPr><w:spacing w:after="100" w:line="280" w:lineRule="auto"/></w:pPr></w:pPrDefault></w:docDefaults><w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/></w:style>)" +
         headings +
         R"(<w:style w:type="paragraph" w:styleId="ListParagraph"><w:name w:val="List Paragraph"/><w:basedOn w:val="Normal"/><w:pPr><w:ind w:left="360" w:hanging="240"/></w:pPr></w:style><w:style w:type="paragraph" w:styleId="Caption"><w:name w:val="Caption"/><w:basedOn w:val="Normal"/><w:next w:val="Normal"/><w:pPr><w:keepLines/><w:spacing w:after="140"/><w:jc w:val="center"/></w:pPr><w:rPr><w:color w:val="404850"/><w:sz w:val="20"/></w:rPr></w:style></w:styles>)";
}

// Each step runs only while written holds success, so the first failing part skips the rest and
// VELMORA_TRY returns its error. The archive is complete only after finish; after a failure the
// sink may already hold part of a package, which is no usable document.
core::Result<void> write_docx_package(const PreparedDocument& document, archive::ByteSink& sink,
                                      std::int64_t now_millis) {
  archive::ZipWriter zip(sink);
  const auto modified = package_time(now_millis);
  const auto part = [&](std::string_view name, const std::string& xml) { return write_package_part(zip, name, xml, modified); };
  auto written = part("[Content_Types].xml", content_types(document));
  if (written) written = part("_rels/.rels", docx_package_relationships());
  for (std::size_t i = 0; written && i < document.images.size(); ++i) {
    const LoadedImage& image = *document.images[i];
    // PNG and JPEG data is already compressed, so deflating it again would gain little. Each entry
    // is started, filled and finished before the next one begins.
    archive::ZipEntryOptions options{.method = archive::ZipMethod::Stored, .modified = modified, .unix_mode = 0644};
    if (auto started = zip.start_entry("word/" + media_name(i, image), options); !started) return started;
    if (auto bytes = zip.write(image.bytes); !bytes) return core::fail("写入 Word 图片失败：" + bytes.error());
    if (auto ended = zip.finish_entry(); !ended) return core::fail("写入 Word 图片失败：" + ended.error());
  }
  if (written) written = part("word/_rels/document.xml.rels", document_relationships(document));
  if (written) written = part("word/styles.xml", build_docx_styles());
  if (written) written = part("word/document.xml", document_part(document));
  if (written) written = part("docProps/core.xml", core_properties(document.title, now_millis));
  if (written) written = part("docProps/app.xml", docx_app_properties());
  VELMORA_TRY(written);
  if (auto finished = zip.finish(); !finished) return core::fail("完成 Word 文件失败：" + finished.error());
  return {};
}

}  // namespace velmora::chat_files
