/*
 * Builds pictures in memory, writes them as files into a temporary directory and runs the
 * normalizer on the paths. The results are checked for format and size, then passed to the trusted
 * image check, so the two stages are held to agree on what a usable picture is. A file of plain
 * text covers the refusal.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "imaging/image_codec.hpp"
#include "presentation/image_checks.hpp"
#include "presentation/image_normalize.hpp"
#include "support/files.hpp"

namespace velmora::presentation {
namespace {

std::filesystem::path write_bytes(const velmora::test::TempDir& dir, std::string_view name,
                                  const std::vector<std::uint8_t>& bytes) {
  const auto path = dir / name;
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before its path is returned.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return path;
}

// Red follows x and green follows y, both wrapping at 256 (x = 300 gives 44); one alpha value
// covers the whole picture.
imaging::Picture gradient(std::uint32_t width, std::uint32_t height, std::uint8_t alpha) {
  imaging::Picture picture{.width = width, .height = height, .channels = 4, .pixels = {}};
  picture.pixels.reserve(static_cast<std::size_t>(width) * height * 4);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      picture.pixels.insert(picture.pixels.end(), {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 90, alpha});
  return picture;
}

TEST(PresentationImageNormalize, LargePicturesShrinkAndKeepAlphaAsPng) {
  velmora::test::TempDir dir;
  // Copies bytes i to i+2 of each pixel and skips the fourth, so the encoder gets a picture with
  // no alpha channel.
  const auto opaque_rgb = [] {
    auto rgba = gradient(2400, 1800, 255);
    imaging::Picture rgb{.width = rgba.width, .height = rgba.height, .channels = 3, .pixels = {}};
    for (std::size_t i = 0; i < rgba.pixels.size(); i += 4)
      rgb.pixels.insert(rgb.pixels.end(), rgba.pixels.begin() + static_cast<std::ptrdiff_t>(i),
                        rgba.pixels.begin() + static_cast<std::ptrdiff_t>(i + 3));
    return rgb;
  }();
  auto opaque = normalize_presentation_image(write_bytes(dir, "photo.png", *imaging::encode_png(opaque_rgb)));
  ASSERT_TRUE(opaque) << opaque.error();
  EXPECT_EQ(opaque->format, "jpg");
  // 1920/2400 is 0.8, and 1800 × 0.8 is 1440: the sides shrink by one factor.
  EXPECT_EQ(opaque->width, 1920u);
  EXPECT_EQ(opaque->height, 1440u);
  EXPECT_EQ(check_trusted_image(*opaque).value_or("refused"), "jpg");  // the builder accepts what we made

  // JPEG cannot store alpha, so a half-transparent picture has to stay PNG; at 300 pixels wide it
  // also keeps its width.
  auto translucent = normalize_presentation_image(write_bytes(dir, "logo.png", *imaging::encode_png(gradient(300, 200, 128))));
  ASSERT_TRUE(translucent) << translucent.error();
  EXPECT_EQ(translucent->format, "png");
  EXPECT_EQ(translucent->width, 300u);
  EXPECT_EQ(check_trusted_image(*translucent).value_or("refused"), "png");
}

TEST(PresentationImageNormalize, RefusesWhatIsNotAPicture) {
  velmora::test::TempDir dir;
  // Sixteen bytes of text under a .png name: the refusal has to come from the content.
  const std::vector<std::uint8_t> text{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!', '!', '!', '!'};
  EXPECT_EQ(normalize_presentation_image(write_bytes(dir, "notes.png", text)).error(),
            "PPT 图片内容不是有效的 PNG/JPG/WebP 等栅格图片");
}

}  // namespace
}  // namespace velmora::presentation
