/*
 * Turns a cached render into a JPEG data URL by decoding, scaling, reducing to three channels and
 * encoding in turn, giving up with no value at the first step that fails.
 */
#include "harness/blender/review_image.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/base64.hpp"
#include "imaging/area_resize.hpp"
#include "imaging/image_codec.hpp"

namespace velmora::harness {
namespace {

// The floor of 1 matters for extreme shapes: a 5000 x 1 picture has the factor 0.216, and its
// height would round to 0.
std::uint32_t fitted(std::uint32_t side, double factor) {
  return static_cast<std::uint32_t>(std::max(1.0, std::round(side * factor)));
}

}  // namespace

std::optional<std::string> review_image_data_url(const std::filesystem::path& cached_copy) {
  std::ifstream in(cached_copy, std::ios::binary);
  if (!in) return std::nullopt;
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !imaging::detect_image_format(bytes)) return std::nullopt;
  auto picture = imaging::decode_image(bytes);
  if (!picture || picture->width == 0 || picture->height == 0) return std::nullopt;

  // The smaller ratio makes both sides fit: 1920 x 1080 gives min(0.5625, 1.0), hence 1080 x 608
  // after rounding 607.5 up.
  const double factor = std::min(static_cast<double>(kReviewImageSide) / picture->width,
                                 static_cast<double>(kReviewImageSide) / picture->height);
  const auto resized =
      imaging::resize_area_average(*picture, fitted(picture->width, factor), fitted(picture->height, factor));
  imaging::Picture rgb{resized.width, resized.height, 3, {}};
  rgb.pixels.reserve(std::size_t{rgb.width} * rgb.height * 3);
  for (std::size_t i = 0; i < resized.pixels.size(); i += resized.channels) {
    const std::uint8_t* pixel = resized.pixels.data() + i;
    // With fewer than three channels the first one is grey and is repeated for red, green and
    // blue; a further channel is skipped by the loop's stride.
    if (resized.channels >= 3) {
      rgb.pixels.insert(rgb.pixels.end(), pixel, pixel + 3);
    } else {
      rgb.pixels.insert(rgb.pixels.end(), 3, pixel[0]);
    }
  }
  auto jpeg = imaging::encode_jpeg(rgb, kReviewJpegQuality);
  if (!jpeg) return std::nullopt;
  std::string text = core::base64_encode(*jpeg);
  // The limit covers the base64 text alone, without the prefix added below.
  if (text.size() > kMaxReviewBase64Chars) return std::nullopt;
  return "data:image/jpeg;base64," + text;
}

}  // namespace velmora::harness
