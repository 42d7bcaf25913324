/*
 * Creates, reads, crops and composites images held as one tightly packed byte vector. Every access
 * goes through the same row-major layout, so width, height and the pixel vector must stay in step.
 */
#include "platform/rgba_image.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace velmora::platform {
namespace {

std::size_t offset(std::uint32_t width, std::uint32_t x, std::uint32_t y) {
  // Widened before multiplying, so the product is not cut to 32 bits where size_t is larger.
  return (static_cast<std::size_t>(y) * width + x) * 4;
}

// Source over destination for one pixel, in straight (not premultiplied) alpha.
void blend(std::uint8_t* dst, const std::uint8_t* src) {
  const double sa = src[3] / 255.0;
  // Leaving here also keeps out_a above zero for the division below.
  if (src[3] == 0) return;
  if (src[3] == 255) {
    std::memcpy(dst, src, 4);
    return;
  }
  const double da = dst[3] / 255.0;
  const double out_a = sa + da * (1.0 - sa);
  for (int c = 0; c < 3; ++c) {
    const double premultiplied = src[c] * sa + dst[c] * da * (1.0 - sa);
    // Dividing by the combined alpha returns to straight colour: 200 at alpha 128 over a fully
    // transparent pixel gives about 100.4 / 0.502, so 200 again.
    dst[c] = static_cast<std::uint8_t>(std::lround(premultiplied / out_a));
  }
  dst[3] = static_cast<std::uint8_t>(std::lround(out_a * 255.0));
}

}  // namespace

core::Result<RgbaImage> RgbaImage::filled(std::uint32_t width, std::uint32_t height, Rgba colour) {
  const std::size_t count = static_cast<std::size_t>(width) * height;
  // Dividing back reveals a wrapped product: with a 32-bit size_t, 65536 by 65536 wraps to 0, and
  // 0 / 65536 is not 65536.
  if (height != 0 && count / height != width) return core::fail("image is too large");
  if (count > std::numeric_limits<std::size_t>::max() / 4) return core::fail("image is too large");
  RgbaImage image{width, height, {}};
  image.pixels.resize(count * 4);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t* p = image.pixels.data() + i * 4;
    p[0] = colour.r;
    p[1] = colour.g;
    p[2] = colour.b;
    p[3] = colour.a;
  }
  return image;
}

Rgba RgbaImage::pixel(std::uint32_t x, std::uint32_t y) const {
  // The caller must keep x and y inside the image; no bounds are checked here.
  const std::uint8_t* p = pixels.data() + offset(width, x, y);
  return {p[0], p[1], p[2], p[3]};
}

void RgbaImage::set_pixel(std::uint32_t x, std::uint32_t y, Rgba colour) {
  std::uint8_t* p = pixels.data() + offset(width, x, y);
  p[0] = colour.r;
  p[1] = colour.g;
  p[2] = colour.b;
  p[3] = colour.a;
}

RgbaImage sub_image(const RgbaImage& image, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                    std::uint32_t height) {
  RgbaImage out;
  // A corner at or past the edge yields an empty image, and the subtractions below cannot wrap.
  if (x >= image.width || y >= image.height) return out;
  out.width = std::min(width, image.width - x);
  out.height = std::min(height, image.height - y);
  out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * 4);
  const std::size_t row_bytes = static_cast<std::size_t>(out.width) * 4;
  for (std::uint32_t row = 0; row < out.height; ++row) {
    std::memcpy(out.pixels.data() + row * row_bytes, image.pixels.data() + offset(image.width, x, y + row), row_bytes);
  }
  return out;
}

void draw_over(RgbaImage& canvas, const RgbaImage& image, std::int64_t x, std::int64_t y) {
  const std::int64_t left = std::max<std::int64_t>(x, 0);
  const std::int64_t top = std::max<std::int64_t>(y, 0);
  // Bounds are signed canvas coordinates, so the corner may be negative: a 5-wide image at x = -2
  // covers canvas columns 0 to 2, read from its columns 2 to 4. Without overlap the loops do not
  // run.
  const std::int64_t right = std::min<std::int64_t>(x + image.width, canvas.width);
  const std::int64_t bottom = std::min<std::int64_t>(y + image.height, canvas.height);
  for (std::int64_t cy = top; cy < bottom; ++cy) {
    for (std::int64_t cx = left; cx < right; ++cx) {
      blend(canvas.pixels.data() + offset(canvas.width, static_cast<std::uint32_t>(cx), static_cast<std::uint32_t>(cy)),
            image.pixels.data() +
                offset(image.width, static_cast<std::uint32_t>(cx - x), static_cast<std::uint32_t>(cy - y)));
    }
  }
}

}  // namespace velmora::platform
