/*
 * Checks the rules that recognise and decode image data: data URLs, the tables between file
 * extensions and MIME types, and guesses about whether a web address points to an image. Decoding
 * has a strict general branch, a lenient one for SVG and a wrapper for reference images that
 * accepts nothing but images. Nearly everything is table-driven, with the input added to the
 * failure message so that a broken row can be found. No address is fetched; the rules look at the
 * text alone.
 */
#include <gtest/gtest.h>

#include "storage/data_url.hpp"
#include "storage/image_url_rules.hpp"
#include "storage/mime_types.hpp"

namespace velmora::storage {
namespace {

// Copies character by character, so bytes above 127, such as the first one of the PNG signature,
// keep their value.
std::vector<std::uint8_t> text_bytes(std::string_view text) { return {text.begin(), text.end()}; }

// An empty `error` marks a row that must decode. In failing rows `mime` and `body` are not looked
// at and stay empty.
struct DecodeCase {
  std::string input;
  std::string mime;   // expected MIME when it decodes
  std::string body;   // expected bytes when it decodes
  std::string error;  // expected error text, or "" when it decodes
};

// A failed ASSERT leaves only this helper, so the loops that call it still go through the
// remaining rows.
void expect_decodes(const DecodeCase& c, const core::Result<DecodedDataUrl>& decoded) {
  if (!c.error.empty()) {
    ASSERT_FALSE(decoded) << c.input;
    EXPECT_EQ(decoded.error(), c.error) << c.input;
    return;
  }
  ASSERT_TRUE(decoded) << c.input << ": " << decoded.error();
  EXPECT_EQ(decoded->mime, c.mime) << c.input;
  EXPECT_EQ(decoded->bytes, text_bytes(c.body)) << c.input;
}

// The body is read as Base64 even without a ";base64" mark: "data:,QUJD" gives ABC. Offsets count
// from the first character after the comma, so the space in "hello world" (code 32) is at offset
// 5. In "QUJDRB==" the B (code 66) sets bits that belong to no whole byte, which strict decoding
// refuses; "QUJDRA==" leaves them zero and gives ABCD.
TEST(DecodeDataUrl, GeneralBranchReadsStrictBase64WhateverTheHeadSays) {
  const DecodeCase cases[] = {
      {"data:image/png;base64,iVBORw0KGgo=", "image/png", "\x89PNG\r\n\x1a\n", ""},
      {"data:,QUJD", "", "ABC", ""},
      {"data:data:image/png;base64,QUJD", "image/png", "ABC", ""},
      {"image/png;base64,QUJD", "image/png", "ABC", ""},
      {"data:text/plain,", "text/plain", "", ""},
      {"data:text/plain,hello world", "", "", "Invalid symbol 32, offset 5."},
      {"no comma here", "", "", "invalid data url"},
      {"data:x,QUJ", "", "", "Invalid padding"},
      {"data:x,QUJDRA", "", "", "Invalid padding"},
      {"data:x,QUJDR", "", "", "Invalid input length: 5"},
      {"data:x,QUJDRB==", "", "", "Invalid last symbol 66, offset 5."},
      {"data:x,QU=D", "", "", "Invalid symbol 61, offset 2."},
      {"data:x,QUJD\n", "", "", "Invalid symbol 10, offset 4."},
      {"data:x,QUJD\nQUJD", "", "", "Invalid symbol 10, offset 4."},
      {"data:x,=QUJ", "", "", "Invalid symbol 61, offset 0."},
      {"data:x,QUJDRA==", "x", "ABCD", ""},
  };
  for (const auto& c : cases) expect_decodes(c, decode_data_url(c.input));
}

// Unlike the general branch, this one undoes percent-encoding, skips line breaks in Base64 and
// accepts missing padding. "#" starts a fragment, so "svg+xml#x,abc" has no comma left before it.
// "PHN2Z" leaves one symbol after a group of four: 6 bits, too few for a byte.
TEST(DecodeDataUrl, SvgBranchFollowsTheFetchStandard) {
  const DecodeCase cases[] = {
      {"data:image/svg+xml,%3Csvg%3E", "image/svg+xml", "<svg>", ""},
      {"data:image/svg+xml;charset=utf-8,<svg/>#frag", "image/svg+xml", "<svg/>", ""},
      {"data:image/svg+xml;base64,PHN2Zz4", "image/svg+xml", "<svg>", ""},
      {"data:image/svg+xml;base64,PHN2\nZz4=", "image/svg+xml", "<svg>", ""},
      {"data:image/svg+xml; BASE64 ,PHN2Zz4=", "image/svg+xml", "<svg>", ""},
      {"data:image/svg+xml", "", "", "data url is missing comma delimiting attributes and body"},
      {"data:image/svg+xml#x,abc", "", "", "data url is missing comma delimiting attributes and body"},
      {"data:image/svg+xml;base64,PH!N", "", "", "symbol with codepoint 33 not expected"},
      {"data:image/svg+xml;base64,PH=N", "", "", "alphabet symbol present after padding"},
      {"data:image/svg+xml;base64,PHN2Z", "", "", "lone alphabet symbol present"},
      {"data:image/svg+xml;base64,PH=", "", "", "incorrect padding"},
  };
  for (const auto& c : cases) expect_decodes(c, decode_data_url(c.input));
}

// Spaces around the address are ignored. The type must begin with "image/": that prefix alone
// passes, "image" without the slash does not. A Base64 error keeps the decoder's text behind a
// prefix, and something that is no data URL at all has its own message.
TEST(DecodeDataUrl, ReferenceImagesMustBeImages) {
  const DecodeCase cases[] = {
      {"  data:image/jpeg;base64,QUJD  ", "image/jpeg", "ABC", ""},
      {"data:image/;base64,QUJD", "image/", "ABC", ""},
      {"data:image/x;base64,QUJD", "image/x", "ABC", ""},
      {"data:image/svg+xml,%3Csvg%3E", "image/svg+xml", "<svg>", ""},
      {"data:text/plain;base64,QUJD", "", "", "参考图不是图片 data URL"},
      {"data:image,QUJD", "", "", "参考图不是图片 data URL"},
      {"https://example.test/a.png", "", "", "参考图不是 data URL"},
      {"data:image/png;base64,QUJ", "", "", "参考图 Base64 解析失败：Invalid padding"},
  };
  for (const auto& c : cases) expect_decodes(c, decode_reference_image_data_url(c.input));
}

// Letter case does not matter, and only the part after the last dot counts. Names without a usable
// extension (".gitignore", "name.", "..") and unlisted ones such as "html" fall back to image/png,
// so that answer does not prove that a file is an image.
TEST(MimeTables, MapExtensionsToTypes) {
  const std::pair<std::string, std::string> cases[] = {
      {"/photos/Photo.JPG", "image/jpeg"}, {"README", "image/png"},       {".gitignore", "image/png"},
      {"name.", "image/png"},              {"a.avif", "image/png"},       {"..", "image/png"},
      {"clip.opus", "audio/ogg"},          {"v.M4V", "video/mp4"},        {"notes.txt", "text/plain; charset=utf-8"},
      {"x.json", "application/json; charset=utf-8"}, {"m.onnx", "application/octet-stream"}, {"page.html", "image/png"},
  };
  for (const auto& [path, mime] : cases) EXPECT_EQ(mime_type_for_extension(path), mime) << path;
}

// Unlisted types fall back by family: image/tiff to png, video/mpeg to mp4, audio/x-unknown to
// bin. A type from outside these families, here application/pdf, gives no extension at all.
TEST(MimeTables, MapTypesToExtensionsInRowOrder) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"IMAGE/JPEG", "jpg"},       {"image/svg+xml", "svg"}, {"image/avif", "png"},  {"image/tiff", "png"},
      {"video/x-msvideo", "mp4"},  {"video/mpeg", "mp4"},    {"audio/webm", "webm"}, {"audio/x-unknown", "bin"},
      {"audio/mp4", "m4a"},        {"video/quicktime", "mov"}, {"application/pdf", std::nullopt},
  };
  for (const auto& [mime, extension] : cases) EXPECT_EQ(extension_for_mime_type(mime), extension) << mime;
  // Takes a bare extension in either letter case; with its dot, ".png" is refused.
  EXPECT_TRUE(is_media_extension("OPUS"));
  EXPECT_FALSE(is_media_extension(".png"));
  EXPECT_FALSE(is_media_extension("avif"));
}

// What follows the extension decides: the end, "?" or "!" are accepted, a further letter is not.
// In "a.png.x/b.png" the first ".png" is followed by a dot, and the valid one later on no longer
// counts.
TEST(ImageUrlRules, ExtensionsCountOnlyAtTheirFirstOccurrence) {
  EXPECT_TRUE(image_extension_in_url("https://x.test/a.jpg?x=1"));
  EXPECT_TRUE(image_extension_in_url("https://x.test/a.JPG"));
  EXPECT_FALSE(image_extension_in_url("https://x.test/a.jpgx"));
  EXPECT_TRUE(image_extension_in_url("https://x.test/a.webp!thumb"));
  EXPECT_FALSE(image_extension_in_url("https://x.test/a.png.x/b.png"));
  EXPECT_FALSE(image_extension_in_url(""));
}

// The parameter's name and its whole value must both fit: "fmt=pngx" fails on the value,
// "name=png" on the name. The value may be percent-encoded ("image%2Fpng"), and a parameter is
// also found in a path without a question mark.
TEST(ImageUrlRules, DetectImageTypesInParameters) {
  EXPECT_TRUE(detect_image_mime_from_url("https://x.test/p?fmt=webp"));
  EXPECT_TRUE(detect_image_mime_from_url("https://x.test/p?a=1&Content-Type=image%2Fpng"));
  EXPECT_TRUE(detect_image_mime_from_url("a/b/format=jpg&x=1"));
  EXPECT_FALSE(detect_image_mime_from_url("https://x.test/p?fmt=pngx"));
  EXPECT_FALSE(detect_image_mime_from_url("https://x.test/p?name=png"));
}

// An address can qualify without an image extension, through a format parameter, its host or its
// path. For the pin pages a numeric id passes and letters do not. A search index page is refused,
// while a detail page that carries `imgurl` passes.
TEST(ImageUrlRules, ProbableImageAddresses) {
  const std::pair<std::string, bool> cases[] = {
      {"data:image/png;base64,AA", true},
      {"https://x.test/p?format=webp", true},
      {"https://x.test/page.html", false},
      {"https://img.x.test/page", true},
      {"https://cdn.test/images/a", true},
      {"https://tse1.mm.bing.net/th/id/OIP.abc", true},
      {"https://img2.baidu.com/it/u=1", true},
      {"https://hbimg.huabanimg.com/abc", true},
      {"https://huaban.com/pins/12345", true},
      {"https://huaban.com/pins/abc", false},
      {"https://image.baidu.com/search/index?word=x", false},
      {"https://image.baidu.com/search/detail?imgurl=https%3A%2F%2Fa", true},
      {"https://image.baidu.com/other", true},
      {"", false},
  };
  for (const auto& [address, expected] : cases) EXPECT_EQ(is_probable_image_url(address), expected) << address;
  // A detail address still counts as a search page, so this answer and a positive one from
  // `is_probable_image_url` do not exclude each other.
  EXPECT_TRUE(is_image_search_page_url("https://image.baidu.com/search/detail?x"));
  EXPECT_FALSE(looks_like_image_url("not a url"));
}

}  // namespace
}  // namespace velmora::storage
