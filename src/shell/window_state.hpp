#pragma once
// What a window is made from, and what the desktop knows about it.
#include <cstdint>
#include <functional>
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
  // Set for a window that shows outside web pages (a browser tab) instead of
  // the application's own: its page gets no channel to the application and
  // none of the rights of the application's pages, and keeps its cookies,
  // storage and cache in this folder. Only a window system with a page
  // engine makes such windows.
  std::optional<std::string> web_data_folder;
  // For a window of outside pages that is not a browser tab (the recharge
  // shop, its payment pop-ups, the plug-in surface): the folder where the
  // page engine keeps its browser data, apart from the front end's.
  std::optional<std::string> page_data_folder;
  // The window that owns this one: the window system keeps it above its
  // owner and with it. Window systems without owners ignore it.
  std::optional<std::string> owner;
  // A part of its owner's window (a workbench tab, the plug-in surface):
  // when the owner moves, it moves with it by as much.
  bool moves_with_owner = false;
  // Set for a surface above the windows that never takes the keyboard
  // focus (the desktop pet): where the window system places such surfaces
  // itself (a Wayland compositor with the layer shell), it stands this many
  // logical pixels from the right and bottom edges of the work area.
  std::optional<LogicalSize> unfocused_corner_margins;
};

// The edge or corner a window is resized by when the pointer drags it.
enum class ResizeDirection { East, North, NorthEast, NorthWest, South, SouthEast, SouthWest, West };

// A window region with rounded corners: the rectangle (0, 0) - (width,
// height) of the window, its corners cut by ellipses `ellipse` pixels wide and
// high. Physical pixels.
struct RoundedRegion {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t ellipse = 0;
  bool operator==(const RoundedRegion&) const = default;
};

// What happens to a window that its owner may want to follow. Geometry is
// the window's new geometry; scale_factor is set for ScaleFactorChanged.
enum class WindowEventKind { Moved, Resized, ScaleFactorChanged, CloseRequested, Destroyed };
struct WindowEvent {
  WindowEventKind kind = WindowEventKind::Moved;
  PhysicalPosition position;
  PhysicalSize size;
  double scale_factor = 1.0;
};
// Called on the event loop after the operation that caused the event has
// finished, so a handler may use the desktop itself.
using WindowEventHandler = std::function<void(const WindowEvent&)>;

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
  bool maximized = false;
  bool focused = false;
  bool fullscreen = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool resizable = true;
  bool ignore_cursor_events = false;
  // The window may take the keyboard. Off: the window system gives it none,
  // and one that holds the keyboard gives it back to the window it came from.
  bool focusable = true;
  bool decorations = true;
  bool transparent = false;
  bool shadow = true;
  bool drag_drop_enabled = true;
  // The region the window is cut to; none for the whole rectangle.
  std::optional<RoundedRegion> region;
  // The size of the icon the window shows in the taskbar, once one was set.
  std::optional<PhysicalSize> icon_size;
  // The window's handle on the desktop: unique, never reused, non-zero.
  std::uint64_t native_handle = 0;
  // Place in the stacking order, 0 for the frontmost window.
  std::uint32_t z_index = 0;
  // Why the window system does not say where the window is ("" when it
  // does): `position` is then only the place last asked for.
  std::string position_unknown;

  PhysicalRect rect() const { return {position, size}; }
};

}  // namespace velmora::shell
