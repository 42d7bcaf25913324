/*
 * Pins how a content type is chosen from an asset's leading bytes and from its key. The first two
 * tests take the signature check and the extension table separately, and the last one checks which
 * of them wins when content_type_of() has both.
 */
#include "context/content_type.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmora::context {
namespace {

// The span only borrows the string's bytes, so it must not be used after s is gone. Passing a
// temporary works only within the same full expression.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(ContentType, SignaturesAtTheStartOfTheBytes) {
  using namespace std::string_literals;
  // bytes is a std::string built with the s suffix because several signatures contain zero bytes;
  // a plain C string would end at the first one and leave the icon case empty.
  struct Case {
    std::string bytes;
    const char* type;  // nullptr: no signature
  };
  // Some literals are split because a hex escape takes in as many hex digits as follow: "\x18ftyp"
  // would read the f as part of the number. The RIFF and ftyp cases show that the container mark
  // is not enough, as the name at byte 8 decides between WEBP and WAVE, or isom and avif.
  const Case cases[] = {
      {"\x89PNG\r\n\x1a\n rest"s, "image/png"},
      {"\x89PNG\r\n"s, nullptr},  // cut short
      {"\xff\xd8\xff\xe0"s, "image/jpeg"},
      {"GIF89a..."s, "image/gif"},
      {"RIFF\x10\0\0\0WEBPVP8 "s, "image/webp"},
      {"RIFF\x10\0\0\0WAVEfmt "s, "audio/wav"},
      {"RIFF\x10\0\0\0XXXX"s, nullptr},
      {"BM\x36\0\0\0\0\0\0\0"s, "image/bmp"},
      {"BMW cars are fast"s, nullptr},  // "BM" alone is not enough
      {"\0\0\1\0\1\0"s, "image/vnd.microsoft.icon"},
      {"\0asm\1\0\0\0"s, "application/wasm"},
      {"wOF2...."s, "font/woff2"},
      {"wOFF...."s, "font/woff"},
      {"\0\1\0\0\0\x10"s, "font/ttf"},
      {"OTTO"s, "font/otf"},
      {"%PDF-1.7"s, "application/pdf"},
      {"PK\3\4...."s, "application/zip"},
      {"\x1f\x8b\x08"s, "application/gzip"},
      {"\0\0\0\x18" "ftypisom"s, "video/mp4"},
      {"\0\0\0\x1c" "ftypavif"s, "image/avif"},
      {"ID3\4"s, "audio/mpeg"},
      {"OggS\0"s, "audio/ogg"},
      {"\xef\xbb\xbf" "body {}"s, "text/plain"},
      {"<?xml version=\"1.0\"?>"s, "text/xml"},
      {"<!doctype html>"s, nullptr},
      {""s, nullptr},
  };
  for (const Case& c : cases) {
    const auto sniffed = sniff_content_type(bytes_of(c.bytes));
    if (c.type) {
      EXPECT_EQ(sniffed, c.type) << c.bytes;
    } else {
      // The optional is dereferenced only when this check fails, which is when it holds a value.
      EXPECT_FALSE(sniffed.has_value()) << c.bytes << " -> " << *sniffed;
    }
  }
}

// A name without an extension gives application/octet-stream, while an extension outside the table
// gives text/html. Lookup is case-sensitive and uses the last extension, so "/a.JS" and
// "/archive.tar.gz" both fall to text/html.
TEST(ContentType, ExtensionTable) {
  struct Case {
    const char* key;
    const char* type;
  };
  const Case cases[] = {
      {"/a.css", "text/css"},         {"/a.less", "text/css"},          {"/a.sass", "text/css"},
      {"/a.styl", "text/css"},        {"/a.csv", "text/csv"},           {"/a.html", "text/html"},
      {"/a.ico", "image/vnd.microsoft.icon"},
      {"/a.js", "text/javascript"},   {"/a.mjs", "text/javascript"},    {"/a.json", "application/json"},
      {"/a.jsonld", "application/ld+json"},
      {"/a.mp4", "video/mp4"},        {"/a.rtf", "application/rtf"},    {"/a.svg", "image/svg+xml"},
      {"/a.txt", "text/plain"},       {"/a.bin", "application/octet-stream"},
      {"/LICENSE", "application/octet-stream"},
      {"/dir.d/LICENSE", "application/octet-stream"},  // a dot in a folder is no extension
      {"/.hidden", "application/octet-stream"},
      {"/a.wasm", "text/html"},       {"/a.bcmap", "text/html"},        {"/a.JS", "text/html"},
      {"/archive.tar.gz", "text/html"},
  };
  for (const Case& c : cases) EXPECT_EQ(content_type_for_extension(c.key), c.type) << c.key;
}

TEST(ContentType, SignatureFirstExceptSvgAndPlainText) {
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "data";
  // The byte order mark alone sniffs as text/plain. That result gives way to the key, so
  // "/module.js" becomes text/javascript and "/notes", having no extension,
  // application/octet-stream.
  const std::string bom = "\xef\xbb\xbf" "export {}";
  EXPECT_EQ(content_type_of("/logo.txt", bytes_of(png)), "image/png");
  EXPECT_EQ(content_type_of("/logo.svg", bytes_of(png)), "image/svg+xml");
  EXPECT_EQ(content_type_of("/module.js", bytes_of(bom)), "text/javascript");
  EXPECT_EQ(content_type_of("/notes", bytes_of(bom)), "application/octet-stream");
}

}  // namespace
}  // namespace velmora::context
