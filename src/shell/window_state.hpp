#pragma once
// What a window is made from, and what the desktop knows about it.
#include <cstdint>
#include <optional>
#include <string>

#include "shell/geometry.hpp"

namespace velmora::shell {

// A window to create. Sizes and positions are logical pixels.
struct WindowOptions {
  std::string label;
  // The page its web view shows: a path into the front-end assets
  // ("index.html", "note.html") or an absolute URL.
  std::string url = "index.html";
  std::string title;
  LogicalSize size{800, 600};
  std::optional<LogicalSize> min_size;
  // Empty: the desktop places it (top-left of the primary work area), or
  // centres it on the primary work area when `center` is set.
  std::optional<LogicalPosition> position;
  bool center = false;
  bool resizable = true;
  bool fullscreen = false;
  bool transparent = false;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool visible = true;
  bool focus = true;  // take the focus when created visible
  bool shadow = true;
  bool drag_drop_enabled = true;
};

// A snapshot of one window. Geometry is physical pixels; the virtual desktop
// draws no frame, so outer and inner geometry are the same.
struct WindowState {
  std::string label;
  std::string title;
  std::string url;
  PhysicalPosition position;
  PhysicalSize size;
  std::optional<LogicalSize> min_size;
  bool visible = false;
  bool minimized = false;
  bool focused = false;
  bool fullscreen = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool resizable = true;
  bool ignore_cursor_events = false;
  bool decorations = true;
  bool transparent = false;
  bool shadow = true;
  bool drag_drop_enabled = true;
  // Place in the stacking order, 0 for the frontmost window.
  std::uint32_t z_index = 0;

  PhysicalRect rect() const { return {position, size}; }
};

}  // namespace velmora::shell
