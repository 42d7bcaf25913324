/*
 * Adapts NativeWindows to the platform's interfaces for screen pixels and raw keys. Each adapter
 * keeps only a reference to it and passes calls straight through, turning the module's error texts
 * into failed results. The two factories at the end hand the adapters out as shared pointers to
 * those interfaces.
 */
#include "gtk_desktop/gtk_screen.hpp"

#include <string>
#include <vector>

#include "core/result.hpp"

namespace velmora::gtk_desktop {
namespace {

// The bounds are a copy taken at construction, so a monitor moved or resized later needs a new
// source.
class ScreenPixels final : public platform::PixelSource {
 public:
  ScreenPixels(NativeWindows& native, NativeRect bounds) : native_(native), bounds_(bounds) {}

  // (x, y) is relative to the monitor; the screen is read in desktop pixels.
  core::Result<platform::RgbaImage> copy(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                         std::uint32_t height) const override {
    // Added in 64 bits, so a monitor left of the origin works: bounds x -1920 and x 100 give
    // desktop x -1820.
    const NativeRect area{static_cast<std::int32_t>(bounds_.x + static_cast<std::int64_t>(x)),
                          static_cast<std::int32_t>(bounds_.y + static_cast<std::int64_t>(y)),
                          static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
    std::vector<std::uint8_t> rgba;
    if (std::string error = native_.capture_screen(area, rgba); !error.empty()) return core::fail(std::move(error));
    // Widened before multiplying, so the product can't wrap at 32 bits; 1920 by 1080 needs 8294400
    // bytes.
    if (rgba.size() != std::size_t{width} * height * 4) return core::fail(std::string("the screen copy has a wrong size"));
    return platform::RgbaImage{width, height, std::move(rgba)};
  }

 private:
  NativeWindows& native_;
  NativeRect bounds_;
};

class DisplayKeyboard final : public platform::RawKeyboardInput {
 public:
  explicit DisplayKeyboard(NativeWindows& native) : native_(native) {}

  core::Result<std::uint64_t> register_sink(Sink sink) override {
    std::string error;
    const std::uint64_t id = native_.watch_keys(std::move(sink), error);
    // Id 0 means no watch was made, so it never reaches the caller as an id.
    if (id == 0) return core::fail(error.empty() ? std::string("the desktop's keys cannot be heard") : error);
    return id;
  }
  void unregister(std::uint64_t id) override { native_.unwatch_keys(id); }

 private:
  NativeWindows& native_;
};

}  // namespace

std::shared_ptr<const platform::PixelSource> screen_pixels(NativeWindows& native, NativeRect bounds) {
  return std::make_shared<const ScreenPixels>(native, bounds);
}

std::shared_ptr<platform::RawKeyboardInput> display_keyboard(NativeWindows& native) {
  return std::make_shared<DisplayKeyboard>(native);
}

}  // namespace velmora::gtk_desktop
