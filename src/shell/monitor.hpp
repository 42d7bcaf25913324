#pragma once
// The monitors of the virtual desktop and the option text that describes them.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/screen_capture.hpp"
#include "shell/geometry.hpp"

namespace velmora::shell {

struct Monitor {
  std::string name;
  PhysicalRect bounds;
  // The part of the monitor that windows may use: the bounds minus the taskbar.
  PhysicalRect work_area;
  double scale_factor = 1.0;
  // What the monitor shows, for screen captures (shell/desktop_screen.hpp):
  // the window system's copy of the screen, or a picture a test paints; null
  // where there is no screen to copy (the virtual desktop).
  std::shared_ptr<const platform::PixelSource> pixels;
  bool operator==(const Monitor&) const = default;
};

// Height of the taskbar kept at the bottom of every monitor, in logical pixels.
inline constexpr double taskbar_logical_height = 40;

// A monitor with the taskbar taken off the bottom of its work area.
Monitor make_monitor(std::string name, PhysicalRect bounds, double scale_factor);

// One 1920 x 1080 monitor at the origin, scale 1.0.
std::vector<Monitor> default_monitor_layout();

// Parses "WxH[@scale][+X+Y],..." (X and Y may be negative: "+-1920+0" or
// "-1920+0"). A monitor without a position sits right of the monitors before
// it, the first at the origin. The first monitor is the primary one. Monitors are named
// "DISPLAY1", "DISPLAY2", ... in the order given.
core::Result<std::vector<Monitor>> parse_monitor_layout(std::string_view text);

}  // namespace velmora::shell
