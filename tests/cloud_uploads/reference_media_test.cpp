// Sources turned into the bytes, MIME type and extension of an upload.
#include "cloud_uploads/reference_media.hpp"

#include <gtest/gtest.h>

#include "cloud/cloud_test_images.hpp"
#include "core/base64.hpp"
#include "core/bytes.hpp"
#include "support/files.hpp"
#include "support/process_tree.hpp"
#include "upload_test_files.hpp"

namespace velmora::cloud_uploads {
namespace {

using test::data_url;
using test::error_of;
using test::ok;

// Turns data URLs and local paths into upload bytes, a MIME type and an extension, and pins the
// exact text of most refusals. The loader tests cover plain reading; the checker tests add format
// and size rules, with two flags choosing between video or audio material and layer images. A last
// test builds upload names. These eight bytes serve as clips of several types, because the
// declared type or the file extension decides, not the content.
const std::vector<std::uint8_t> kClip{0, 0, 0, 24, 'f', 't', 'y', 'p'};

TEST(LoadReferenceMedia, SourcesBecomeBytesTypeAndExtension) {
  test::TempDir dir;
  test::write_bytes(dir / "shot.PNG", test::tiny_png());
  test::write_bytes(dir / "clip.mp4", kClip);
  test::write_bytes(dir / "notes.xyz", kClip);
  test::write_bytes(dir / "photo.jpeg", test::tiny_jpeg());
  // Blanks around a data URL are trimmed, and shot.PNG shows that the extension's case does not
  // matter. An unknown extension is no error here: notes.xyz falls back to
  // application/octet-stream and png.
  const struct {
    std::string source;
    std::string_view mime;
    std::string_view extension;
  } cases[] = {
      {"  " + data_url("image/png", test::tiny_png()) + "\n", "image/png", "png"},
      {(dir / "shot.PNG").string(), "image/png", "png"},
      {"file://" + (dir / "clip.mp4").string(), "video/mp4", "mp4"},
      {(dir / "notes.xyz").string(), "application/octet-stream", "png"},
      // The type's usual extension replaces the file's own.
      {(dir / "photo.jpeg").string(), "image/jpeg", "jpg"},
      {data_url("audio/mpeg", kClip), "audio/mpeg", "mp3"},
  };
  for (const auto& c : cases) {
    const auto media = ok(load_reference_media_bytes(c.source, velmora::test::kept()));
    EXPECT_EQ(media.mime_type, c.mime) << c.source.substr(0, 60);
    EXPECT_EQ(media.extension, c.extension) << c.source.substr(0, 60);
    EXPECT_FALSE(media.bytes.empty());
  }
  // Files that are not pictures keep their bytes.
  EXPECT_EQ(ok(load_reference_media_bytes((dir / "clip.mp4").string(), velmora::test::kept())).bytes, kClip);
}

TEST(LoadReferenceMedia, RefusalsNameTheirCause) {
  test::TempDir dir;
  std::filesystem::create_directory(dir / "folder.png");
  // The data: scheme is matched in lower case, so the DATA: source is taken for a path and refused
  // as not local, like a missing file or a directory. A data URL without a comma has no body and
  // gets its own text.
  const struct {
    std::string source;
    std::string_view error;
  } cases[] = {
      {" \t ", kEmptyReferenceText},
      {"DATA:IMAGE/PNG;base64," + core::base64_encode(test::tiny_png()), kNotLocalReferenceText},
      {(dir / "missing.png").string(), kNotLocalReferenceText},
      {(dir / "folder.png").string(), kNotLocalReferenceText},
      {"data:image/png;base64", "invalid data url"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of(load_reference_media_bytes(c.source, velmora::test::kept())), c.error) << c.source;
  // A regular file whose read fails (the process's own memory at address 0).
  EXPECT_TRUE(error_of(load_reference_media_bytes("/proc/self/mem", velmora::test::kept()))
                  .starts_with(kReferenceReadFailedText));
}

TEST(CheckReferenceMedia, VideoAndAudioAreCheckedForTypeAndSizeWithoutReadingPastTheLimit) {
  test::TempDir dir;
  // The limit itself is still accepted and one byte more is refused. Sparse files keep these sizes
  // cheap.
  test::write_sparse(dir / "exact.wav", kAudioReferenceLimitBytes);
  test::write_sparse(dir / "over.wav", kAudioReferenceLimitBytes + 1);
  test::write_sparse(dir / "over.mp4", kVideoReferenceLimitBytes + 1);
  test::write_bytes(dir / "empty.mov", {});
  test::write_bytes(dir / "film.mkv", kClip);
  test::write_bytes(dir / "clip.avi", kClip);

  const auto exact = ok(check_reference_media((dir / "exact.wav").string(), true, false, velmora::test::kept()));
  EXPECT_EQ(exact.bytes.size(), kAudioReferenceLimitBytes);
  EXPECT_EQ(exact.mime_type, "audio/wav");
  EXPECT_EQ(exact.extension, "wav");
  // With both flags set the video and audio rules win: a path is accepted here, while the layer
  // image rules refuse one.
  const auto avi = ok(check_reference_media((dir / "clip.avi").string(), true, true, velmora::test::kept()));
  EXPECT_EQ(avi.mime_type, "video/x-msvideo");
  EXPECT_EQ(avi.bytes, kClip);
  const auto m4v = ok(check_reference_media(" " + data_url("video/x-m4v", kClip), true, false, velmora::test::kept()));
  EXPECT_EQ(m4v.mime_type, "video/x-m4v");
  EXPECT_EQ(m4v.extension, "m4v");

  // Empty material gets the same text from a file and from a data URL. Without ;base64 a data URL
  // is refused as an unsupported format, even though video/mp4 itself is accepted.
  const struct {
    std::string source;
    std::string_view error;
  } cases[] = {
      {(dir / "over.wav").string(), "无法读取视频参考素材或文件过大"},
      {(dir / "over.mp4").string(), "无法读取视频参考素材或文件过大"},
      {(dir / "empty.mov").string(), "视频参考素材为空或过大"},
      {(dir / "missing.mp4").string(), "无法读取视频参考素材"},
      {(dir / "film.mkv").string(), "不支持的视频参考素材格式"},
      {"data:video/mp4," + core::base64_encode(kClip), "不支持的视频参考素材格式"},
      {data_url("video/mp4", {}), "视频参考素材为空或过大"},
      {data_url("image/png", test::tiny_png()), "不支持的视频参考素材格式"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of(check_reference_media(c.source, true, false, velmora::test::kept())), c.error) << c.source;

  // Refused by its length before decoding: the body is not even base64.
  const std::string too_long = "data:audio/wav;base64," + std::string(4 * (kAudioReferenceLimitBytes / 3) + 239, '!');
  // Pins the arithmetic: 22 characters of prefix, 4 * (limit / 3) = 44,739,240 in integer
  // division, and 239 more make 44,739,501.
  EXPECT_EQ(too_long.size(), 44'739'501u);
  EXPECT_EQ(error_of(check_reference_media(too_long, true, false, velmora::test::kept())), "视频参考素材过大");
}

TEST(CheckReferenceMedia, LayerImagesReachTheServiceUnchanged) {
  // A run of sevens is no real PNG, so this passes only while PNG layer images are forwarded
  // without being decoded.
  const std::vector<std::uint8_t> largest(kLayerImageLimitBytes, 7);
  const auto exact = ok(check_reference_media(data_url("image/png", largest), false, true, velmora::test::kept()));
  EXPECT_EQ(exact.bytes, largest);
  EXPECT_EQ(exact.extension, "png");
  const auto jpeg =
      ok(check_reference_media(data_url("image/jpeg", test::tiny_jpeg()), false, true, velmora::test::kept()));
  EXPECT_EQ(jpeg.bytes, test::tiny_jpeg());
  EXPECT_EQ(jpeg.extension, "jpg");
  const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="2"><rect width="4" height="2"/></svg>)";
  // SVG is the exception to unchanged bytes: it is rendered, and its type and extension become
  // PNG. Byte 1 is checked because a PNG file starts with 0x89 and then the letters PNG.
  const auto rendered = ok(check_reference_media(
      "data:image/svg+xml;base64," + core::base64_encode(core::byte_span(svg)), false, true, velmora::test::kept()));
  EXPECT_EQ(rendered.mime_type, "image/png");
  EXPECT_EQ(rendered.extension, "png");
  EXPECT_EQ(rendered.bytes.at(1), 'P');

  const struct {
    std::string source;
    std::string_view error;
  } cases[] = {
      {data_url("image/png", {}), "图层参考图超出上传限制"},
      {data_url("image/png", std::vector<std::uint8_t>(kLayerImageLimitBytes + 1, 7)), "图层参考图超出上传限制"},
      {data_url("image/gif", {1, 2, 3}), "不支持的图层参考图格式"},
      {"/tmp/layer.png", "invalid data url"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(check_reference_media(c.source, false, true, velmora::test::kept())), c.error)
        << c.source.substr(0, 40);
  }
}

TEST(ReferenceUploadFileName, LettersThenNumberedNames) {
  // Positions count from zero: 0 to 25 give a to z, and from 26 on the name takes r and the
  // position plus one, so 26 becomes r27. The extension loses blanks and leading dots and is
  // lowercased; if nothing remains, as with three dots, png is used.
  const struct {
    std::string_view stem;
    std::uint64_t position;
    std::string_view extension;
    std::string_view name;
  } cases[] = {
      {"x7", 1, ".JPG", "x7b.jpg"}, {"s", 25, "", "sz.png"},     {"s", 26, "", "sr27.png"},
      {"k", 0, " ..Png ", "ka.png"}, {"k", 12, "...", "km.png"}, {"k", 99, "webp", "kr100.webp"},
  };
  for (const auto& c : cases) EXPECT_EQ(reference_upload_file_name(c.stem, c.position, c.extension), c.name);
}

}  // namespace
}  // namespace velmora::cloud_uploads
