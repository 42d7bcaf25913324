#include "core/result.hpp"
#include "shell/desktop_screen.hpp"

#include <string>

namespace velmora::shell {

platform::Display display_of(const Monitor& monitor) {
  static const auto background = std::make_shared<const platform::SolidPixels>(kDesktopBackground);
  return platform::Display{
      .x = monitor.bounds.position.x,
      .y = monitor.bounds.position.y,
      .width = monitor.bounds.size.width,
      .height = monitor.bounds.size.height,
      .scale = 1.0f,
      .pixels = monitor.pixels ? monitor.pixels : background,
  };
}

core::Result<std::vector<platform::Display>> DesktopScreenCapture::displays() {
  auto monitors = desktop_.available_monitors();
  VELMORA_TRY(monitors);
  std::vector<platform::Display> displays;
  for (const Monitor& monitor : *monitors) displays.push_back(display_of(monitor));
  return displays;
}

core::Result<platform::Display> DesktopScreenCapture::display_at(std::int32_t x, std::int32_t y) {
  auto monitor = desktop_.monitor_from_point({x, y});
  VELMORA_TRY(monitor);
  if (!*monitor) {
    return core::fail("no display contains the point (" + std::to_string(x) + ", " + std::to_string(y) + ")");
  }
  return display_of(**monitor);
}

}  // namespace velmora::shell
