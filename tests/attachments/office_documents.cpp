/*
 * Builds the input documents for the attachment tests in memory, so no sample files are needed.
 * The DOCX and ZIP builders stream entries through the same archive writer into a string sink,
 * while the tar builder lays out its headers by hand and can compress the result with zlib.
 * Failures become exceptions, so callers get plain byte vectors.
 */
#include "office_documents.hpp"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "archive/zip_writer.hpp"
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

// Turns a failed result into an exception; without it a failed entry would go unnoticed and yield
// a broken archive.
void must(const core::Result<void>& step) {
  if (!step) throw std::runtime_error(step.error());
}

}  // namespace

std::vector<std::uint8_t> docx_bytes(const std::string& paragraph) {
  archive::StringSink sink;
  archive::ZipWriter zip(sink);
  must(zip.add_entry("[Content_Types].xml", utf8_bytes(kContentTypes)));
  must(zip.add_entry("_rels/.rels", utf8_bytes(kRootRelationships)));
  // The paragraph goes into the XML unescaped, so it must not contain characters such as "&" or
  // "<".
  must(zip.add_entry("word/document.xml",
                     utf8_bytes(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                              R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
                              "<w:body><w:p><w:r><w:t>" + paragraph + "</w:t></w:r></w:p></w:body></w:document>")));
  // finish() must come before the bytes are read, because a ZIP's central directory is written
  // last.
  must(zip.finish());
  return utf8_bytes(sink.bytes());
}

// Enough for a check of the first bytes; there is no complete entry to unpack.
std::vector<std::uint8_t> zip_bytes() { return {0x50, 0x4B, 0x03, 0x04, 0, 0, 0, 0}; }

std::vector<std::uint8_t> compound_file_bytes() { return {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 0, 0}; }

// The body should end with a line break, as the default does, so that the end marker starts its
// own line.
std::vector<std::uint8_t> pdf_bytes(const std::string& body) { return utf8_bytes("%PDF-1.4\n" + body + "%%EOF\n"); }

std::vector<std::uint8_t> png_bytes(std::uint32_t width, std::uint32_t height) {
  auto image = platform::RgbaImage::filled(width, height, {10, 20, 30, 255});
  if (!image) throw std::runtime_error(image.error());
  auto png = imaging::encode_png_rgba(*image);
  if (!png) throw std::runtime_error(png.error());
  return *png;
}

std::vector<std::uint8_t> zip_archive(const std::vector<ArchiveMember>& members) {
  archive::StringSink sink;
  archive::ZipWriter zip(sink);
  for (const auto& member : members) must(zip.add_entry(member.name, member.content));
  must(zip.finish());
  return utf8_bytes(sink.bytes());
}

std::vector<std::uint8_t> tar_archive(const std::vector<ArchiveMember>& members, bool gzip) {
  std::string tar;
  for (const auto& member : members) {
    std::string header(512, '\0');
    // The name field holds 100 bytes; a longer name is cut there.
    std::memcpy(header.data(), member.name.data(), std::min<std::size_t>(member.name.size(), 100));
    std::snprintf(header.data() + 100, 8, "%07o", 0644u);
    // Sizes are octal text: 10 bytes of content become "00000000012", eleven digits and a closing
    // zero.
    std::snprintf(header.data() + 124, 12, "%011o", static_cast<unsigned>(member.content.size()));
    header[156] = member.tar_type;
    // An octal escape takes at most three digits, so this is "ustar", a zero byte and the version
    // "00": 8 bytes.
    std::memcpy(header.data() + 257, "ustar\00000", 8);
    // The checksum is computed with its own field read as spaces, so they must be in place before
    // the sum.
    std::memset(header.data() + 148, ' ', 8);
    unsigned sum = 0;
    // The cast keeps bytes from 0x80 up, as in UTF-8 names, from counting as negative.
    for (const char c : header) sum += static_cast<unsigned char>(c);
    // Six digits and a zero byte leave the eighth byte as the space set above, the usual form of
    // this field.
    std::snprintf(header.data() + 148, 8, "%06o", sum);
    // Content is padded to whole 512-byte blocks: 10 bytes get 502 zeros. The outer remainder
    // makes that 0, not 512, when the size already fits.
    tar += header + member.content + std::string((512 - member.content.size() % 512) % 512, '\0');
  }
  // Two zero blocks mark the end of a tar archive.
  tar += std::string(1024, '\0');
  if (!gzip) return utf8_bytes(tar);
  z_stream z{};
  // 15 is the largest window; adding 16 asks zlib for a gzip header and trailer in place of its
  // own.
  if (::deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  // deflateBound gives the worst-case size, so one deflate call with Z_FINISH can complete the
  // stream.
  std::vector<std::uint8_t> out(::deflateBound(&z, static_cast<uLong>(tar.size())) + 64);
  z.next_in = reinterpret_cast<Bytef*>(tar.data());
  z.avail_in = static_cast<uInt>(tar.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = ::deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  ::deflateEnd(&z);
  // Checked after deflateEnd, so zlib's state is freed on the failing path too.
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

}  // namespace velmora::attachments::testing
