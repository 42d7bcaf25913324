/*
 * Turns a request in desktop pixels into a copy of device pixels from the display's pixel source.
 * Both capture functions scale their numbers through device_extent and end in copy_device_area,
 * which rejects empty sizes and checks what the source returns. Nothing is kept between calls, and
 * the display's own x and y are not used, since areas are relative to its corner.
 */
#include "platform/screen_capture.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmora::platform {
namespace {

// A device-pixel extent: the product saturates at the signed 32-bit limit,
// NaN counts as 0, negatives as 0.
std::uint32_t device_extent(double value) {
  // These tests come before the cast because converting NaN or an out-of-range double to an
  // integer is undefined. Fractions are cut off, so 0.9 gives 0.
  if (std::isnan(value) || value <= 0) return 0;
  if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
  }
  return static_cast<std::uint32_t>(value);
}

core::Result<RgbaImage> copy_device_area(const Display& display, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                         std::uint32_t height) {
  if (width == 0 || height == 0) return core::fail(std::string(kAreaSizeInvalidText));
  if (!display.pixels) return RgbaImage::filled(width, height, kOpaqueBlack);
  auto copied = display.pixels->copy(x, y, width, height);
  if (!copied) return copied;
  // A source may be any implementation, so its size is checked before callers rely on it.
  if (copied->width != width || copied->height != height) return core::fail("the display copied an area of another size");
  return copied;
}

}  // namespace

core::Result<RgbaImage> SolidPixels::copy(std::uint32_t, std::uint32_t, std::uint32_t width,
                                          std::uint32_t height) const {
  return RgbaImage::filled(width, height, colour_);
}

core::Result<RgbaImage> ImagePixels::copy(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                          std::uint32_t height) const {
  auto canvas = RgbaImage::filled(width, height, kOpaqueBlack);
  if (!canvas) return canvas;
  const RgbaImage inside = sub_image(image_, x, y, width, height);
  // Plain copy: the canvas is only the frame for areas past the picture.
  for (std::uint32_t row = 0; row < inside.height; ++row) {
    // Row strides differ: with 1 pixel inside the picture out of 4 requested, source rows start 4
    // bytes apart and canvas rows 16. Widening to size_t first keeps the offset from wrapping at
    // 32 bits.
    std::copy_n(inside.pixels.data() + static_cast<std::size_t>(row) * inside.width * 4,
                static_cast<std::size_t>(inside.width) * 4,
                canvas->pixels.data() + static_cast<std::size_t>(row) * width * 4);
  }
  return canvas;
}

core::Result<RgbaImage> capture_area(const Display& display, std::int32_t ax, std::int32_t ay, std::uint32_t aw,
                                     std::uint32_t ah) {
  const std::int64_t left = std::max<std::int64_t>(ax, 0);
  const std::int64_t top = std::max<std::int64_t>(ay, 0);
  // The sum is made in 64 bits, as ax + aw can exceed 32. With ax = -10, aw = 100 and a wide
  // enough display, left is 0 and right is 90.
  const std::int64_t right = std::min<std::int64_t>(std::int64_t{ax} + aw, display.width);
  const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{ay} + ah, display.height);
  if (right <= left || bottom <= top) return core::fail(std::string(kAreaSizeInvalidText));
  const double s = display.scale;
  // Position and size are truncated separately: at scale 1.5, left 1 and width 3 become 1 and 4.
  // Below scale 1, a one-pixel area can shrink to 0 and fail.
  return copy_device_area(display, device_extent(static_cast<double>(left) * s),
                          device_extent(static_cast<double>(top) * s),
                          device_extent(static_cast<double>(right - left) * s),
                          device_extent(static_cast<double>(bottom - top) * s));
}

core::Result<RgbaImage> capture_display(const Display& display) {
  return copy_device_area(display, 0, 0, device_extent(display.width * static_cast<double>(display.scale)),
                          device_extent(display.height * static_cast<double>(display.scale)));
}

}  // namespace velmora::platform
