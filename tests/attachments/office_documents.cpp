#include "office_documents.hpp"

#include <stdexcept>

#include "core/archive/zip_writer.hpp"
#include "imaging/png_writer.hpp"
#include "platform/rgba_image.hpp"

namespace velmora::attachments::testing {

namespace {

constexpr const char* kContentTypes =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Override PartName="/word/document.xml" )"
    R"(ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)";
constexpr const char* kRootRelationships =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" )"
    R"(Target="word/document.xml"/></Relationships>)";

std::vector<std::uint8_t> utf8_bytes(const std::string& text) { return {text.begin(), text.end()}; }

void must(const core::Result<void>& step) {
  if (!step) throw std::runtime_error(step.error());
}

}  // namespace

std::vector<std::uint8_t> docx_bytes(const std::string& paragraph) {
  core::archive::StringSink sink;
  core::archive::ZipWriter zip(sink);
  must(zip.add_entry("[Content_Types].xml", utf8_bytes(kContentTypes)));
  must(zip.add_entry("_rels/.rels", utf8_bytes(kRootRelationships)));
  must(zip.add_entry("word/document.xml",
                     utf8_bytes(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                              R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
                              "<w:body><w:p><w:r><w:t>" + paragraph + "</w:t></w:r></w:p></w:body></w:document>")));
  must(zip.finish());
  return utf8_bytes(sink.bytes());
}

std::vector<std::uint8_t> zip_bytes() { return {0x50, 0x4B, 0x03, 0x04, 0, 0, 0, 0}; }

std::vector<std::uint8_t> compound_file_bytes() { return {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 0, 0}; }

std::vector<std::uint8_t> pdf_bytes(const std::string& body) { return utf8_bytes("%PDF-1.4\n" + body + "%%EOF\n"); }

std::vector<std::uint8_t> png_bytes(std::uint32_t width, std::uint32_t height) {
  auto image = platform::RgbaImage::filled(width, height, {10, 20, 30, 255});
  if (!image) throw std::runtime_error(image.error());
  auto png = imaging::encode_png_rgba(*image);
  if (!png) throw std::runtime_error(png.error());
  return *png;
}

}  // namespace velmora::attachments::testing
