#pragma once
// An image as 8-bit RGBA pixels: rows from top to bottom, four bytes per
// pixel in the order red, green, blue, alpha. What a screen copy yields and
// what the capture files are made from.
#include <cstdint>
#include <vector>

#include "core/result.hpp"

namespace velmora::platform {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Rgba&) const = default;
};

inline constexpr Rgba kOpaqueBlack{0, 0, 0, 255};

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes

  // Fails with "image is too large" when the pixels would not fit in memory's address range.
  static core::Result<RgbaImage> filled(std::uint32_t width, std::uint32_t height, Rgba colour);

  Rgba pixel(std::uint32_t x, std::uint32_t y) const;
  void set_pixel(std::uint32_t x, std::uint32_t y, Rgba colour);
  bool operator==(const RgbaImage&) const = default;
};

// The part of `image` at (x, y) of `width` by `height` pixels, cut at the
// image's edges.
RgbaImage sub_image(const RgbaImage& image, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                    std::uint32_t height);

// Draws `image` onto `canvas` with its top-left corner at (x, y), source over
// destination: a transparent pixel leaves the canvas as it is, an opaque one
// replaces it, any other is blended by its alpha. Parts outside the canvas
// are dropped.
void draw_over(RgbaImage& canvas, const RgbaImage& image, std::int64_t x, std::int64_t y);

}  // namespace velmora::platform
