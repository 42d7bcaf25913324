#include "shell/desktop_screen.hpp"

#include <string>

#include "core/result.hpp"

namespace velmora::shell {

std::optional<platform::Display> display_of(const Monitor& monitor) {
  if (!monitor.pixels) return std::nullopt;
  return platform::Display{
      .x = monitor.bounds.position.x,
      .y = monitor.bounds.position.y,
      .width = monitor.bounds.size.width,
      .height = monitor.bounds.size.height,
      .scale = 1.0f,
      .pixels = monitor.pixels,
  };
}

core::Result<std::vector<platform::Display>> DesktopScreenCapture::displays() {
  auto monitors = desktop_.available_monitors();
  VELMORA_TRY(monitors);
  std::vector<platform::Display> displays;
  for (const Monitor& monitor : *monitors) {
    if (auto display = display_of(monitor)) displays.push_back(std::move(*display));
  }
  return displays;
}

core::Result<platform::Display> DesktopScreenCapture::display_at(std::int32_t x, std::int32_t y) {
  auto monitor = desktop_.monitor_from_point({x, y});
  VELMORA_TRY(monitor);
  if (!*monitor) {
    return core::fail("no display contains the point (" + std::to_string(x) + ", " + std::to_string(y) + ")");
  }
  auto display = display_of(**monitor);
  if (!display) return core::fail(std::string(kNoScreenAvailableText));
  return std::move(*display);
}

}  // namespace velmora::shell
