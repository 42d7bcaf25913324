#pragma once
// Copying what the displays show. A display has its rectangle in desktop
// pixels, a scale factor (device pixels per desktop pixel: 1.0 for our
// DPI-aware desktop) and a pixel source that yields its device pixels.
// ScreenCapture lists the displays; the copies themselves run on the caller's
// thread and may run on several threads at once.
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/rgba_image.hpp"

namespace velmora::platform {

inline constexpr std::string_view kAreaSizeInvalidText = "Area size is invalid";

// What one display shows, in its device pixels. Safe to read from several
// threads at once.
class PixelSource {
 public:
  virtual ~PixelSource() = default;
  // The area at (x, y) of `width` by `height` device pixels.
  virtual core::Result<RgbaImage> copy(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                       std::uint32_t height) const = 0;
};

// One colour everywhere: what a display shows when nothing else was given.
class SolidPixels final : public PixelSource {
 public:
  explicit SolidPixels(Rgba colour) : colour_(colour) {}
  core::Result<RgbaImage> copy(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                               std::uint32_t height) const override;

 private:
  Rgba colour_;
};

// A fixed picture (tests paint one); areas past its edges are opaque black.
class ImagePixels final : public PixelSource {
 public:
  explicit ImagePixels(RgbaImage image) : image_(std::move(image)) {}
  core::Result<RgbaImage> copy(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                               std::uint32_t height) const override;

 private:
  RgbaImage image_;
};

struct Display {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float scale = 1.0f;
  std::shared_ptr<const PixelSource> pixels;
};

class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;
  // In the order the system enumerates them.
  virtual core::Result<std::vector<Display>> displays() = 0;
  // The display whose rectangle holds the desktop point; the system's error
  // text when none does.
  virtual core::Result<Display> display_at(std::int32_t x, std::int32_t y) = 0;
};

// The area (ax, ay) of `aw` by `ah` relative to the display's top-left corner,
// in desktop pixels: clipped to the display first ("Area size is invalid"
// when nothing is left), then copied in device pixels.
core::Result<RgbaImage> capture_area(const Display& display, std::int32_t ax, std::int32_t ay, std::uint32_t aw,
                                     std::uint32_t ah);

// The whole display: width * scale by height * scale device pixels.
core::Result<RgbaImage> capture_display(const Display& display);

}  // namespace velmora::platform
