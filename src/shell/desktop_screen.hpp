#pragma once
// Screen capture of the application's desktop: its monitors are the displays,
// in the desktop's order, each copied through its monitor's pixel source (on
// a display, the window system's copy of the screen). A monitor without one
// (the virtual desktop's, where no screen exists) is no display: nothing is
// captured there. Device pixels are desktop pixels (scale 1.0): the desktop's
// geometry is in physical pixels already. Listing goes through the event
// loop; the copies themselves run on the caller's thread.
#include <string_view>

#include "platform/screen_capture.hpp"
#include "shell/desktop.hpp"

namespace velmora::shell {

inline constexpr std::string_view kNoScreenAvailableText = "no screen available";

class DesktopScreenCapture final : public platform::ScreenCapture {
 public:
  explicit DesktopScreenCapture(Desktop& desktop) : desktop_(desktop) {}

  // The monitors that show a screen; fails as "available_monitors" fails.
  core::Result<std::vector<platform::Display>> displays() override;
  // "monitor_from_point"; "no display contains the point (x, y)" when none
  // does, "no screen available" when that monitor shows no screen.
  core::Result<platform::Display> display_at(std::int32_t x, std::int32_t y) override;

 private:
  Desktop& desktop_;
};

// The display a monitor makes; none without a pixel source.
std::optional<platform::Display> display_of(const Monitor& monitor);

}  // namespace velmora::shell
