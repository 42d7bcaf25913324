#pragma once
// Screen capture of the virtual desktop: its monitors are the displays, in
// the desktop's order, each showing its monitor's pixel source (or the plain
// background). The desktop is DPI aware, so device pixels are desktop pixels
// (scale 1.0). Listing goes through the event loop; the copies themselves run
// on the caller's thread.
#include "platform/screen_capture.hpp"
#include "shell/desktop.hpp"

namespace velmora::shell {

// What a monitor without a pixel source shows.
inline constexpr platform::Rgba kDesktopBackground{0x1f, 0x23, 0x28, 0xff};

class DesktopScreenCapture final : public platform::ScreenCapture {
 public:
  explicit DesktopScreenCapture(Desktop& desktop) : desktop_(desktop) {}

  // Fails as "available_monitors" fails.
  core::Result<std::vector<platform::Display>> displays() override;
  // "monitor_from_point"; "no display contains the point (x, y)" when none does.
  core::Result<platform::Display> display_at(std::int32_t x, std::int32_t y) override;

 private:
  Desktop& desktop_;
};

// The display a monitor makes.
platform::Display display_of(const Monitor& monitor);

}  // namespace velmora::shell
