/*
 * Takes pictures through encoding, decoding, reduction and flattening, and checks the sizes,
 * pixels and error texts that come out. Pictures are made in memory, encoded, and written to a
 * scratch folder where a path is needed; the result is then decoded again to be compared. Lossless
 * results are compared exactly, while thumbnails, being JPEG, are compared within a tolerance.
 * Many refusals are compared by their full text, so rewording a message breaks tests here. Setup
 * helpers throw when an encode fails, which ends the test before a broken input can pass for a
 * result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "core/base64.hpp"
#include "imaging/image_codec.hpp"
#include "imaging/image_utils.hpp"
#include "imaging/picture_support.hpp"
#include "imaging/thumbnails.hpp"
#include "storage/storage_test_support.hpp"
#include "support/process_tree.hpp"

namespace velmora::imaging {
namespace {

using storage::testing::bytes_of;
using storage::testing::ScratchDir;
using storage::testing::write_file;
using testing::png_bytes;
using testing::solid_picture;

std::vector<std::uint8_t> jpeg_of(const Picture& rgba, int quality = 90) {
  // JPEG has no alpha channel, so the RGBA picture is flattened first. A failure throws because
  // the ASSERT macros work only in functions returning void.
  auto jpeg = encode_jpeg(flatten_onto_white(rgba), quality);
  if (!jpeg) throw std::runtime_error(jpeg.error());
  return std::move(*jpeg);
}

// A picture whose JPEG does not compress: every pixel different.
Picture noise_picture(std::uint32_t width, std::uint32_t height) {
  Picture picture{width, height, 4, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  // A fixed seed gives the same noise on every run. The 32-bit state wraps by design, and the
  // bytes are taken from bit 16 up because the low bits of such a generator repeat after short
  // periods.
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
    state = state * 1103515245 + 12345;
    // Every fourth byte is alpha and stays 255, so flattening leaves the noise as it is.
    picture.pixels[i] = (i % 4 == 3) ? 255 : static_cast<std::uint8_t>(state >> 16);
  }
  return picture;
}


// --- codec ------------------------------------------------------------------

TEST(ImageCodec, RecognisesFormatsByContent) {
  // Unequal sides show a swap of width and height, and PNG is lossless, so the pixels can be
  // compared exactly.
  const Picture red = solid_picture(3, 2, {255, 0, 0, 255});
  auto decoded = decode_image(png_bytes(red));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 3u);
  EXPECT_EQ(decoded->height, 2u);
  EXPECT_EQ(decoded->pixels, red.pixels);

  // A valid SVG is still refused here: decode_image takes raster formats only, and SVG goes
  // through rasterize_svg_preview.
  const std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'/>";
  EXPECT_EQ(decode_image(bytes_of(svg)).error(), "The image format could not be determined");
  // The explicit length 4 keeps the leading zero bytes, at which a plain literal would end. The
  // "avif" brand after "ftyp" is enough to name the format, though only zeros follow.
  const std::string avif = std::string("\0\0\0\x1c", 4) + "ftypavif" + std::string(20, '\0');
  EXPECT_EQ(decode_image(bytes_of(avif)).error(), "The image format Avif is not supported");
  auto truncated = png_bytes(red);
  // The signature takes 8 bytes and the header chunk 25, so a cut at 30 falls inside the header's
  // checksum (bytes 29 to 32).
  truncated.resize(30);
  EXPECT_FALSE(decode_image(truncated));
}

TEST(ImageCodec, RefusesImagesBeyondTheMemoryLimit) {
  // A PNG header claiming 20000 x 20000 RGBA pixels (1.6 GB decoded).
  Picture tiny = solid_picture(1, 1, {0, 0, 0, 255});
  auto png = png_bytes(tiny);
  auto put_u32 = [&](std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) png[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
  };
  // After the 8-byte signature come the chunk's length (8 to 11) and type (12 to 15), so the width
  // starts at 16 and the height at 20, both big-endian.
  put_u32(16, 20000);
  put_u32(20, 20000);
  // The header's checksum must match for the decoder to read on.
  std::uint32_t crc = 0xFFFFFFFF;
  // The checksum covers the chunk's type and data, bytes 12 to 28, but not its length. The term 0
  // - (crc & 1) is all ones when the low bit is set and zero otherwise, which applies the
  // polynomial without a branch.
  for (std::size_t i = 12; i < 29; ++i) {
    crc ^= png[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  put_u32(29, ~crc);
  EXPECT_EQ(decode_image(png).error(), "Memory limit exceeded");
}

// --- thumbnails ---------------------------------------------------------------

TEST(Thumbnails, BucketsAndSizes) {
  // A request is rounded up to the next bucket, so 257 gives 512. Zero gets the smallest bucket,
  // and a request over 2048 is capped there.
  const std::pair<std::uint32_t, std::uint32_t> buckets[] = {{0, 256},    {256, 256},   {257, 512},
                                                             {512, 512},  {1024, 1024}, {5000, 2048}};
  for (const auto& [requested, bucket] : buckets) EXPECT_EQ(thumbnail_bucket(requested), bucket) << requested;
  // A picture already inside the box keeps its size; thumbnails are not enlarged.
  EXPECT_EQ(thumbnail_size(100, 50, 256).width, 100u);
  EXPECT_EQ(thumbnail_size(100, 50, 256).height, 50u);
  // The longer side sets the scale: 512 / 4000 = 0.128, and 1000 * 0.128 = 128.
  EXPECT_EQ(thumbnail_size(4000, 1000, 512).width, 512u);
  EXPECT_EQ(thumbnail_size(4000, 1000, 512).height, 128u);
  EXPECT_EQ(thumbnail_size(10000, 1, 256).height, 1u);  // never below one pixel
  EXPECT_EQ(thumbnail_size(0, 0, 256).width, 1u);
}

TEST(Thumbnails, TransparencyShowsTheCheckerboard) {
  // With alpha 0 the picture's own colour must vanish, leaving only the board.
  const Picture clear = solid_picture(40, 40, {10, 20, 30, 0});
  const Picture board = flatten_onto_checkerboard(clear);
  auto pixel = [&](std::uint32_t x, std::uint32_t y) {
    // The flattened board has three channels, hence the factor 3.
    const std::size_t at = (std::size_t{y} * board.width + x) * 3;
    return std::array<int, 3>{board.pixels[at], board.pixels[at + 1], board.pixels[at + 2]};
  };
  EXPECT_EQ(pixel(0, 0), (std::array<int, 3>{230, 230, 230}));
  // Sixteen pixels to the right is the next cell, which is dark. Moving sixteen down as well, as
  // the next line does, comes back to a light one.
  EXPECT_EQ(pixel(16, 0), (std::array<int, 3>{207, 207, 207}));
  EXPECT_EQ(pixel(16, 16), (std::array<int, 3>{230, 230, 230}));
  const Picture half = flatten_onto_checkerboard(solid_picture(1, 1, {255, 0, 0, 128}));
  // Green and blue work out as (0*128 + 230*127 + 127) / 255 = 115, the added 127 rounding to
  // nearest.
  EXPECT_EQ(half.pixels, (std::vector<std::uint8_t>{243, 115, 115}));  // (255*128 + 230*127 + 127) / 255 ...
}

TEST(Thumbnails, AreTheFittedPictureOverTheCheckerboardAsJpeg) {
  ScratchDir dir;
  write_file(dir / "clear.png", png_bytes(solid_picture(600, 300, {10, 20, 30, 0})));
  auto made = make_thumbnail_jpeg(dir / "clear.png", velmora::test::kept(), 256);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->size.width, 256u);
  EXPECT_EQ(made->size.height, 128u);
  EXPECT_EQ(detect_image_format(made->bytes), ImageFormat::Jpeg);
  auto decoded = decode_image(made->bytes);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 256u);
  EXPECT_EQ(decoded->height, 128u);
  // JPEG is lossy: the light first cell stays near 230, the dark second near 207.
  EXPECT_NEAR(decoded->pixels[(4 * 256 + 4) * 4], 230, 4);
  // Column 20 lies in the 8x8 JPEG block of columns 16 to 23, and column 4 in that of 0 to 7.
  // Neither block holds a cell edge, so the compression error stays small.
  EXPECT_NEAR(decoded->pixels[(4 * 256 + 20) * 4], 207, 4);

  // The name says PNG, but the content decides the format.
  write_file(dir / "text.png", "not an image");
  EXPECT_EQ(make_thumbnail_jpeg(dir / "text.png", velmora::test::kept(), 256).error(),
            "The image format could not be determined");
}

// A photograph's stand-in (RGB): smooth gradients under a fine texture, so
// that a reduction that skips pixels or blurs too much shows.
Picture photo_picture(std::uint32_t width, std::uint32_t height) {
  Picture rgb{width, height, 3, std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::size_t at = (std::size_t{y} * width + x) * 3;
      rgb.pixels[at] = static_cast<std::uint8_t>(x * 255 / width);
      // The highest green is 199 + 22 = 221, and the highest blue below is 60 + 99 = 159. No
      // channel wraps at 255, which would add hard edges to the gradients.
      rgb.pixels[at + 1] = static_cast<std::uint8_t>(y * 200 / height + (x * 31 + y * 17) % 23);
      rgb.pixels[at + 2] = static_cast<std::uint8_t>(((x / 3 + y / 5) % 2) * 60 + (x + y) * 100 / (width + height));
    }
  return rgb;
}

// Unwraps a result or throws its error text, so that a failed setup step ends the test with its
// cause.
template <class T>
T must(core::Result<T> result) {
  if (!result) throw std::runtime_error(result.error());
  return std::move(*result);
}

TEST(ImageCodec, ResizedDecodesShrinkJpegAndWebpToNoLessThanTwiceTheTarget) {
  ScratchDir dir;
  const Picture photo = photo_picture(2048, 1024);
  write_file(dir / "photo.jpg", must(encode_jpeg(photo, 90)));
  write_file(dir / "photo.webp", must(encode_webp_lossless(photo)));
  write_file(dir / "photo.png", png_bytes(photo));
  struct Case {
    const char* file;
    ImageSize to;
    std::uint64_t decoded;  // the bytes the decoder is said to hold: what it decodes, 3 channels
  };
  // The byte counts follow from the size the decoder delivers, not from the target: 2048x1024
  // shrunk by 4 is 512x256, and with 3 channels that makes 393216 bytes.
  const Case cases[] = {
      {"photo.jpg", {512, 256}, 1024 * 512 * 3},   // by 2: by 4 would leave 512 wide, under twice 512
      {"photo.jpg", {256, 128}, 512 * 256 * 3},    // by 4
      {"photo.jpg", {100, 50}, 256 * 128 * 3},     // by 8, the most the decoder shrinks
      {"photo.jpg", {600, 300}, 2048 * 1024 * 3},  // under four times the target: decoded whole
      {"photo.jpg", {300, 400}, 2048 * 1024 * 3},  // each side counts: 1024 high is under twice 400
      {"photo.webp", {256, 128}, 512 * 256 * 3},
      {"photo.webp", {600, 300}, 2048 * 1024 * 3},
      {"photo.png", {100, 50}, 2048 * 1024 * 3},  // PNG decodes whole
  };
  for (const Case& c : cases) {
    // Starts at zero for each case, so a callback that is never called fails the comparison below.
    std::uint64_t told = 0;
    auto resized = decode_image_file_resized(
        dir / c.file, velmora::test::kept(),
        [&](ImageSize full) {
          EXPECT_EQ(full.width, 2048u);  // the fit sees the picture's own size, shrunk or not
          EXPECT_EQ(full.height, 1024u);
          return c.to;
        },
        ResizeFilter::Triangle, [&](std::uint64_t bytes) { told = bytes; });
    ASSERT_TRUE(resized) << c.file << ": " << resized.error();
    EXPECT_EQ(told, c.decoded) << c.file << " to " << c.to.width << "x" << c.to.height;
    EXPECT_EQ(resized->width, c.to.width) << c.file;
    EXPECT_EQ(resized->height, c.to.height) << c.file;
  }
}

TEST(Thumbnails, ShrunkOnLoadTheyStayThePictureOfTheWholeReduced) {
  // The reduction from a picture shrunk by the decoder against the same
  // reduction of the whole decoded picture: a shrink leaving less than
  // twice the target, or a reduction skipping pixels, moves them further.
  ScratchDir dir;
  write_file(dir / "photo.jpg", must(encode_jpeg(photo_picture(2048, 1536), 95)));
  // For 2048x1536 this gives 256x192, the size passed by hand for the whole picture below. The two
  // must agree for the pixels to be comparable.
  const auto fit = [](ImageSize full) { return thumbnail_size(full.width, full.height, 256); };
  std::uint64_t told = 0;
  const Picture shrunk =
      must(decode_image_file_resized(dir / "photo.jpg", velmora::test::kept(), fit, ResizeFilter::Triangle,
                                     [&](std::uint64_t bytes) { told = bytes; }));
  // Proves that the decoder did shrink; without this, both paths could decode the whole picture
  // and the comparison would show nothing.
  ASSERT_EQ(told, std::uint64_t{512} * 384 * 3);  // shrunk by 4 as it was decoded
  const Picture whole = must(resize_picture(must(decode_image_file(dir / "photo.jpg", velmora::test::kept())), 256, 192,
                                            ResizeFilter::Triangle));
  ASSERT_EQ(shrunk.width, whole.width);
  ASSERT_EQ(shrunk.height, whole.height);
  // The loop below indexes both pixel arrays by one counter, so their lengths, and with them the
  // channel counts, must be equal first.
  ASSERT_EQ(shrunk.pixels.size(), whole.pixels.size());
  double total = 0;
  int largest = 0;
  for (std::size_t i = 0; i < shrunk.pixels.size(); ++i) {
    // The bytes are widened to int so that the difference can be negative before abs.
    const int difference = std::abs(int{shrunk.pixels[i]} - int{whole.pixels[i]});
    total += difference;
    largest = std::max(largest, difference);
  }
  const double mean = total / static_cast<double>(shrunk.pixels.size());
  // Here 0.18 and 2; shrunk by 8 to the thumbnail's own size, 0.53 and 4.
  EXPECT_LT(mean, 0.35);
  // Both limits sit between the two measured outcomes: 0.35 between 0.18 and 0.53, and 3 between 2
  // and 4.
  EXPECT_LE(largest, 3);
}

TEST(Thumbnails, APictureBeyondTheMemoryLimitIsRefusedHoweverMuchItWouldShrink) {
  // A JPEG header claiming 20000 x 20000 (1.2 GB as RGB): shrunk by 8 for
  // a 256 thumbnail it would fit, but the limit stands for the picture.
  ScratchDir dir;
  auto jpeg = must(encode_jpeg(photo_picture(16, 16), 90));
  // Finds the baseline frame header, marker FF C0. Two length bytes and one precision byte follow
  // the marker, so the height is at +5 and the width at +7. The bound of 9 keeps both fields
  // inside the data.
  std::size_t frame = 0;
  while (frame + 9 < jpeg.size() && !(jpeg[frame] == 0xFF && jpeg[frame + 1] == 0xC0)) ++frame;
  ASSERT_LT(frame + 9, jpeg.size());
  for (const std::size_t at : {frame + 5, frame + 7}) {  // height, then width, big-endian
    // 20000 is 0x4E20, written as 0x4E and then 0x20.
    jpeg[at] = 20000 >> 8;
    jpeg[at + 1] = 20000 & 0xFF;
  }
  write_file(dir / "huge.jpg", jpeg);
  const auto made = make_thumbnail_jpeg(dir / "huge.jpg", velmora::test::kept(), 256);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "Memory limit exceeded");
}

// --- reference images ------------------------------------------------------------

TEST(ReferenceImages, FlattenOntoWhite) {
  const Picture flat = flatten_onto_white(solid_picture(1, 1, {255, 0, 0, 128}));
  // Green is (0*128 + 255*127) / 255 = 127; red is 255 in both the picture and the white, so it
  // stays.
  EXPECT_EQ(flat.pixels, (std::vector<std::uint8_t>{255, 127, 127}));
  EXPECT_EQ(flatten_onto_white(solid_picture(1, 1, {9, 9, 9, 0})).pixels, (std::vector<std::uint8_t>{255, 255, 255}));
}

TEST(ReferenceImages, PassThroughSmallPngJpegAndWebp) {
  const auto png = png_bytes(solid_picture(8, 8, {1, 2, 3, 255}));
  // The type is matched whatever its case, yet returned exactly as given, as are the bytes.
  auto kept = compress_reference_image(png, "IMAGE/PNG");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->bytes, png);
  EXPECT_EQ(kept->mime, "IMAGE/PNG");
  // GIF counts as a pass-through type here, although compress_reference_image re-encodes it in the
  // next test. A type with parameters does not match.
  EXPECT_TRUE(is_passthrough_image_mime("Image/Gif"));
  EXPECT_FALSE(is_passthrough_image_mime("image/jpeg; charset=x"));
}

TEST(ReferenceImages, ReencodeOtherTypesAsJpeg) {
  const auto png = png_bytes(solid_picture(8, 8, {1, 2, 3, 255}));
  // The bytes are a PNG, but the label says GIF: the label decides whether to re-encode, while
  // decoding goes by the content.
  auto gif_labelled = compress_reference_image(png, "image/gif");
  ASSERT_TRUE(gif_labelled);
  EXPECT_EQ(gif_labelled->mime, "image/jpeg");
  EXPECT_EQ(decode_image(gif_labelled->bytes)->width, 8u);

  const std::string avif = std::string("\0\0\0\x1c", 4) + "ftypavif" + std::string(20, '\0');
  EXPECT_EQ(compress_reference_image(bytes_of(avif), "image/avif").error(),
            "参考图格式转换失败：The image format Avif is not supported");
}

TEST(ReferenceImages, StartTheLadderAtTheLargestSide) {
  // The type image/bmp forces a re-encode. The longer side drops from 4500 to 4096, and the other
  // follows: 1500 * 4096 / 4500 = 1365.3, kept as 1365.
  auto result = compress_reference_image(png_bytes(solid_picture(4500, 1500, {40, 80, 120, 255})), "image/bmp");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->mime, "image/jpeg");
  auto decoded = decode_image(result->bytes);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 4096u);
  EXPECT_EQ(decoded->height, 1365u);
}

TEST(ReferenceImages, KeepSmallImagesAtTheirOwnSize) {
  // Noise makes a large JPEG for its dimensions, and the picture must still keep its full 300x200.
  auto result = compress_reference_image(jpeg_of(noise_picture(300, 200)), "image/tiff");
  ASSERT_TRUE(result);
  auto decoded = decode_image(result->bytes);
  EXPECT_EQ(decoded->width, 300u);
  EXPECT_EQ(decoded->height, 200u);
}

TEST(ReferenceImages, RasteriseSvgAtTheRequestedSide) {
  const std::string svg =
      "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='20'><rect width='40' height='20' fill='#f00'/></svg>";
  auto png = rasterize_svg_preview(bytes_of(svg), 100);
  ASSERT_TRUE(png) << png.error();
  auto decoded = decode_image(*png);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 100u);  // enlarged
  EXPECT_EQ(decoded->height, 50u);
  EXPECT_EQ(std::vector<std::uint8_t>(decoded->pixels.begin(), decoded->pixels.begin() + 4),
            (std::vector<std::uint8_t>{255, 0, 0, 255}));

  // A side of zero is refused. For the broken SVG below only the prefix is compared, since the
  // parser's own message follows it.
  EXPECT_EQ(rasterize_svg_preview(bytes_of(svg), 0).error(), "无法创建 SVG 预览图");
  EXPECT_TRUE(rasterize_svg_preview(bytes_of("<svg"), 10).error().starts_with("无法读取 SVG 原图："));

  // An SVG reference becomes a PNG, not a JPEG, drawn with its longer side at 4096 even though the
  // source is only 40 wide.
  auto reference = compress_reference_image(bytes_of(svg), "image/SVG+xml");
  ASSERT_TRUE(reference);
  EXPECT_EQ(reference->mime, "image/png");
  EXPECT_EQ(decode_image(reference->bytes)->width, 4096u);
}

TEST(ReferenceImages, ResolveImageSources) {
  ScratchDir dir;
  const auto png = png_bytes(solid_picture(2, 2, {0, 0, 0, 255}));
  write_file(dir / "a.png", png);
  write_file(dir / "a.bmp", png);  // re-encoded whatever its bytes, by its extension's type
  const std::string png_url = "data:image/png;base64," + core::base64_encode(png);
  const std::string gif_url = "data:image/gif;base64,R0lGODlhAQABAAAAACw=";

  // Blanks around a web address are trimmed, and the address is handed on as it stands.
  EXPECT_EQ(resolve_local_image_source("  https://example.test/a.png  ", velmora::test::kept()).value(),
            "https://example.test/a.png");
  EXPECT_EQ(resolve_local_image_source(gif_url, velmora::test::kept()).value(), gif_url);
  // A BMP label gives a PNG data URL here, where compress_reference_image gives JPEG for the same
  // label. The comparison is byte for byte, so it also depends on the PNG encoding being
  // repeatable.
  EXPECT_EQ(
      resolve_local_image_source("data:image/bmp;base64," + core::base64_encode(png), velmora::test::kept()).value(),
      png_url);
  EXPECT_EQ(resolve_local_image_source((dir / "a.png").string(), velmora::test::kept()).value(), png_url);
  EXPECT_EQ(resolve_local_image_source("file://" + (dir / "a.bmp").string(), velmora::test::kept()).value(), png_url);
  EXPECT_EQ(resolve_local_image_source("  ", velmora::test::kept()).error(), "empty image source");
  EXPECT_EQ(resolve_local_image_source("file://" + (dir / "none.png").string(), velmora::test::kept()).error(),
            "local image source does not exist or is not a file");
  EXPECT_EQ(resolve_local_image_source((dir / "none.png").string(), velmora::test::kept()).value(),
            (dir / "none.png").string());
  // The payload is percent-encoded, not base64, and decodes to an unclosed <svg>, which cannot be
  // drawn.
  EXPECT_TRUE(resolve_local_image_source("data:image/svg+xml,%3Csvg%3E", velmora::test::kept())
                  .error()
                  .starts_with("参考图格式转换失败："));
}

}  // namespace
}  // namespace velmora::imaging
