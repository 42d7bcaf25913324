#pragma once
// A handle to one window of the desktop, found by its label. Cheap to copy;
// every operation goes through the desktop's operations
// (desktop_operations.hpp: so it runs on the event loop, is journaled under
// the name given in the comment, and can be made to fail), and fails with
// "window not found" once the window is gone.
#include <cstdint>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "shell/desktop_operations.hpp"
#include "shell/geometry.hpp"
#include "shell/monitor.hpp"
#include "shell/virtual_desktop.hpp"
#include "shell/window_state.hpp"

namespace velmora::shell {

class Window {
 public:
  Window(DesktopOperations& desktop, std::string label) : desktop_(&desktop), label_(std::move(label)) {}

  const std::string& label() const { return label_; }
  DesktopOperations& desktop() const { return *desktop_; }

  // "state": a snapshot of everything below at once.
  core::Result<WindowState> state() const;

  // "show": a placement made while the window was hidden that the window
  // system did not carry out is its failure; the window shows all the same
  // (shows_after).
  core::Result<void> show() const;
  // Whether the window shows after a show whose answer was `shown`: it did,
  // or it failed as placed elsewhere and shows there.
  bool shows_after(const core::Result<void>& shown) const;
  core::Result<void> hide() const;        // "hide"
  core::Result<void> focus() const;       // "focus"
  core::Result<void> minimize() const;    // "minimize"
  core::Result<void> unminimize() const;  // "unminimize"
  core::Result<void> center() const;      // "center": on the work area of its monitor
  // "close": true when it closed, false when its close-request handler kept it open.
  core::Result<bool> close() const;
  core::Result<void> destroy() const;  // "destroy": closes without asking
  core::Result<void> on_close_requested(CloseRequestHandler handler) const;  // "on_close_requested"
  // "on_window_event": `handler` hears every later event of this window.
  core::Result<void> on_window_event(WindowEventHandler handler) const;
  // "start_dragging": the window system moves the window with the mouse
  // until the button is released; fails where there is no pointer (the
  // virtual desktop) or no button is held down.
  core::Result<void> start_dragging() const;
  // "start_resize_dragging": as start_dragging, resizing the window by the
  // edge or corner `direction`.
  core::Result<void> start_resize_dragging(ResizeDirection direction) const;
  // "toggle_developer_tools": the page engine's developer tools of the
  // window's page, opened or closed; fails where there is no page engine.
  core::Result<void> toggle_developer_tools() const;
  // "set_page_background": what shows where the page paints nothing (none:
  // the engine's own); fails where there is no page engine.
  core::Result<void> set_page_background(std::optional<platform::Rgba> color) const;
  core::Result<void> maximize() const;    // "maximize"
  core::Result<void> unmaximize() const;  // "unmaximize_window" (not a restore from minimised)

  core::Result<void> set_position(PhysicalPosition position) const;  // "set_position"
  core::Result<void> set_position(LogicalPosition position) const;   // "set_position"
  core::Result<void> set_size(PhysicalSize size) const;              // "set_size"
  core::Result<void> set_size(LogicalSize size) const;               // "set_size"
  // "set_outer_rect": position and size in one step, the minimum size not applied.
  core::Result<void> set_outer_rect(PhysicalRect rect) const;
  core::Result<void> set_min_size(std::optional<LogicalSize> size) const;  // "set_min_size"
  // "set_region": cuts the window to `region`; none restores the whole rectangle.
  core::Result<void> set_region(std::optional<RoundedRegion> region) const;
  // "set_icon": the icon the window shows in the taskbar.
  core::Result<void> set_icon(PhysicalSize icon_size) const;
  core::Result<void> set_title(std::string title) const;                   // "set_title"
  core::Result<void> set_always_on_top(bool on) const;                     // "set_always_on_top"
  core::Result<void> set_skip_taskbar(bool on) const;                      // "set_skip_taskbar"
  core::Result<void> set_resizable(bool on) const;                         // "set_resizable"
  core::Result<void> set_ignore_cursor_events(bool on) const;              // "set_ignore_cursor_events"
  core::Result<void> set_shadow(bool on) const;                            // "set_shadow"
  core::Result<void> set_focusable(bool on) const;                         // "set_focusable"

  core::Result<PhysicalPosition> outer_position() const;  // "outer_position"
  core::Result<PhysicalSize> outer_size() const;          // "outer_size"
  core::Result<PhysicalRect> outer_rect() const;          // "outer_rect": position and size at once
  // "shown_rect": where the display shows the window; fails where the
  // window system does not say.
  core::Result<PhysicalRect> shown_rect() const;
  core::Result<std::uint64_t> native_handle() const;      // "native_handle"
  core::Result<PhysicalPosition> inner_position() const;  // "inner_position"
  core::Result<PhysicalSize> inner_size() const;          // "inner_size"
  core::Result<double> scale_factor() const;              // "scale_factor"
  core::Result<std::optional<Monitor>> current_monitor() const;  // "current_monitor"
  core::Result<bool> is_visible() const;                  // "is_visible"
  core::Result<bool> is_minimized() const;                // "is_minimized"
  core::Result<bool> is_maximized() const;                // "is_maximized"
  core::Result<bool> is_focused() const;                  // "is_focused"

 private:
  core::Result<void> set_flag(const char* operation, bool WindowState::*flag, bool on) const;
  template <class T>
  core::Result<T> read(const char* operation, T WindowState::*field) const;

  DesktopOperations* desktop_;
  std::string label_;
};

}  // namespace velmora::shell
