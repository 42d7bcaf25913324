/*
 * Turns each window operation into one call on the shared desktop operations, passing an operation
 * name, the window's label, a JSON detail describing the arguments, and a lambda that does the
 * work on the VirtualDesktop. The lambdas look the window up by label when they run, so a Window
 * keeps no window state of its own. They capture arguments and locals by reference, so they must
 * have run by the time call returns. Plain getters share read, on/off setters share set_flag, and
 * shows_after builds on is_visible instead of making its own call.
 */
#include "shell/window.hpp"

#include "core/result.hpp"
#include "shell/desktop_operations.hpp"

namespace velmora::shell {
namespace {

// The unit goes into the detail because the physical and logical overloads of set_position and
// set_size use the same operation name; without it, x 100 in physical pixels and x 100 in logical
// pixels would look alike.
core::Json position_detail(PhysicalPosition p) { return {{"x", p.x}, {"y", p.y}, {"unit", "physical"}}; }
core::Json position_detail(LogicalPosition p) { return {{"x", p.x}, {"y", p.y}, {"unit", "logical"}}; }
core::Json size_detail(PhysicalSize s) { return {{"width", s.width}, {"height", s.height}, {"unit", "physical"}}; }
core::Json size_detail(LogicalSize s) { return {{"width", s.width}, {"height", s.height}, {"unit", "logical"}}; }

}  // namespace

// Returns the whole snapshot under one operation. Use it when several values must belong together,
// since each single getter takes a snapshot of its own.
core::Result<WindowState> Window::state() const {
  return desktop_->call("state", label_, nullptr, [&](VirtualDesktop& d) { return d.state(label_); });
}

core::Result<void> Window::show() const {
  return desktop_->call("show", label_, nullptr, [&](VirtualDesktop& d) { return d.show(label_); });
}

// A failed show is not taken at its word: the window is asked for its visibility, which is a
// further "is_visible" operation. If that query fails too, as when the window is gone, the answer
// is false, so a lookup error never counts as showing.
bool Window::shows_after(const core::Result<void>& shown) const {
  if (shown) return true;
  const auto visible = is_visible();
  return visible && *visible;
}

core::Result<void> Window::hide() const {
  return desktop_->call("hide", label_, nullptr, [&](VirtualDesktop& d) { return d.hide(label_); });
}

core::Result<void> Window::focus() const {
  return desktop_->call("focus", label_, nullptr, [&](VirtualDesktop& d) { return d.focus(label_); });
}

core::Result<void> Window::start_dragging() const {
  return desktop_->call("start_dragging", label_, nullptr,
                        [&](VirtualDesktop& d) { return d.start_move_drag(label_); });
}

core::Result<void> Window::start_resize_dragging(ResizeDirection direction) const {
  // The detail holds the enumerator's number, counted from East as 0 to West as 7. Reordering
  // ResizeDirection would change what the same number means there.
  return desktop_->call("start_resize_dragging", label_, static_cast<int>(direction),
                        [&](VirtualDesktop& d) { return d.start_resize_drag(label_, direction); });
}

core::Result<void> Window::toggle_developer_tools() const {
  return desktop_->call("toggle_developer_tools", label_, nullptr,
                        [&](VirtualDesktop& d) { return d.toggle_developer_tools(label_); });
}

core::Result<void> Window::set_page_background(std::optional<platform::Rgba> color) const {
  // A colour is written by position as [r, g, b, a]; null stands for no colour, which keeps it
  // apart from a fully transparent one such as [0, 0, 0, 0].
  const core::Json detail =
      color ? core::Json::array({color->r, color->g, color->b, color->a}) : core::Json(nullptr);
  return desktop_->call("set_page_background", label_, detail,
                        [&](VirtualDesktop& d) { return d.set_page_background(label_, color); });
}

core::Result<void> Window::minimize() const {
  return desktop_->call("minimize", label_, nullptr, [&](VirtualDesktop& d) { return d.minimize(label_); });
}

core::Result<void> Window::unminimize() const {
  return desktop_->call("unminimize", label_, nullptr, [&](VirtualDesktop& d) { return d.unminimize(label_); });
}

core::Result<void> Window::center() const {
  return desktop_->call("center", label_, nullptr, [&](VirtualDesktop& d) { return d.center(label_); });
}

// There are two layers to test: an error means the operation failed, while a successful result can
// still hold false for a window that stayed open. Testing the Result alone does not tell that the
// window closed.
core::Result<bool> Window::close() const {
  return desktop_->call("close", label_, nullptr, [&](VirtualDesktop& d) { return d.close(label_); });
}

core::Result<void> Window::destroy() const {
  return desktop_->call("destroy", label_, nullptr, [&](VirtualDesktop& d) { return d.destroy(label_); });
}

core::Result<void> Window::on_close_requested(CloseRequestHandler handler) const {
  return desktop_->call("on_close_requested", label_, nullptr, [&](VirtualDesktop& d) {
    // The handler is moved out of the parameter when the lambda runs, so the lambda can do its
    // work only once; a second run would install a moved-from handler. The same holds in
    // on_window_event and for the title in set_title.
    return d.set_close_request_handler(label_, std::move(handler));
  });
}

core::Result<void> Window::on_window_event(WindowEventHandler handler) const {
  return desktop_->call("on_window_event", label_, nullptr,
                        [&](VirtualDesktop& d) { return d.add_event_handler(label_, std::move(handler)); });
}

core::Result<void> Window::maximize() const {
  return desktop_->call("maximize", label_, nullptr, [&](VirtualDesktop& d) { return d.maximize(label_); });
}

core::Result<void> Window::unmaximize() const {
  // The operation name differs from the method name here, so code that matches operations by name
  // has to use this string.
  return desktop_->call("unmaximize_window", label_, nullptr, [&](VirtualDesktop& d) { return d.unmaximize(label_); });
}

core::Result<void> Window::set_outer_rect(PhysicalRect rect) const {
  // Starts from the position's detail and adds the size to the same object, so one "unit" covers
  // both: a rectangle at (10, 20) of 300 by 200 gives x 10, y 20, unit physical, width 300, height
  // 200.
  core::Json detail = position_detail(rect.position);
  detail["width"] = rect.size.width;
  detail["height"] = rect.size.height;
  return desktop_->call("set_outer_rect", label_, std::move(detail),
                        [&](VirtualDesktop& d) { return d.set_outer_rect(label_, rect); });
}

core::Result<void> Window::set_region(std::optional<RoundedRegion> region) const {
  // Null stands for no region, which differs from a region whose width and height are 0.
  const core::Json detail = region ? core::Json{{"width", region->width}, {"height", region->height},
                                                {"ellipse", region->ellipse}}
                                   : core::Json(nullptr);
  return desktop_->call("set_region", label_, detail, [&](VirtualDesktop& d) { return d.set_region(label_, region); });
}

// Takes only the size of the icon; no image passes through this call.
core::Result<void> Window::set_icon(PhysicalSize icon_size) const {
  return desktop_->call("set_icon", label_, size_detail(icon_size),
                        [&](VirtualDesktop& d) { return d.set_icon_size(label_, icon_size); });
}

core::Result<PhysicalRect> Window::shown_rect() const {
  return desktop_->call("shown_rect", label_, nullptr, [&](VirtualDesktop& d) -> core::Result<PhysicalRect> {
    auto state = d.state(label_);
    VELMORA_TRY(state);
    // A non-empty reason means the stored position is just the place last asked for, so the reason
    // itself becomes the error. outer_rect leaves this test out and returns that position as it
    // stands.
    if (!state->position_unknown.empty()) return core::fail(state->position_unknown);
    return state->rect();
  });
}

// Takes position and size from one snapshot. Calling outer_position and then outer_size takes two,
// and a window that moves or is resized in between would give a rectangle it never had.
core::Result<PhysicalRect> Window::outer_rect() const {
  return desktop_->call("outer_rect", label_, nullptr, [&](VirtualDesktop& d) -> core::Result<PhysicalRect> {
    auto state = d.state(label_);
    VELMORA_TRY(state);
    return state->rect();
  });
}

core::Result<std::uint64_t> Window::native_handle() const { return read("native_handle", &WindowState::native_handle); }

core::Result<bool> Window::is_maximized() const { return read("is_maximized", &WindowState::maximized); }

core::Result<void> Window::set_position(PhysicalPosition position) const {
  return desktop_->call("set_position", label_, position_detail(position),
                        [&](VirtualDesktop& d) { return d.set_position(label_, position); });
}

core::Result<void> Window::set_position(LogicalPosition position) const {
  return desktop_->call("set_position", label_, position_detail(position),
                        [&](VirtualDesktop& d) { return d.set_position(label_, position); });
}

core::Result<void> Window::set_size(PhysicalSize size) const {
  return desktop_->call("set_size", label_, size_detail(size),
                        [&](VirtualDesktop& d) { return d.set_size(label_, size); });
}

core::Result<void> Window::set_size(LogicalSize size) const {
  return desktop_->call("set_size", label_, size_detail(size),
                        [&](VirtualDesktop& d) { return d.set_size(label_, size); });
}

core::Result<void> Window::set_min_size(std::optional<LogicalSize> size) const {
  // The conditional needs core::Json spelled out so that both branches have one type. The optional
  // itself is passed on to the desktop, where an empty one means no minimum.
  return desktop_->call("set_min_size", label_, size ? size_detail(*size) : core::Json(nullptr),
                        [&](VirtualDesktop& d) { return d.set_min_size(label_, size); });
}

core::Result<void> Window::set_title(std::string title) const {
  // The detail copies the title while the lambda only refers to it, and the move happens when the
  // lambda runs. The detail is complete by then, so it never sees an emptied string.
  return desktop_->call("set_title", label_, {{"title", title}},
                        [&](VirtualDesktop& d) { return d.set_title(label_, std::move(title)); });
}

core::Result<void> Window::set_always_on_top(bool on) const {
  return set_flag("set_always_on_top", &WindowState::always_on_top, on);
}

core::Result<void> Window::set_skip_taskbar(bool on) const {
  return set_flag("set_skip_taskbar", &WindowState::skip_taskbar, on);
}

core::Result<void> Window::set_resizable(bool on) const {
  return set_flag("set_resizable", &WindowState::resizable, on);
}

core::Result<void> Window::set_ignore_cursor_events(bool on) const {
  return set_flag("set_ignore_cursor_events", &WindowState::ignore_cursor_events, on);
}

core::Result<void> Window::set_shadow(bool on) const { return set_flag("set_shadow", &WindowState::shadow, on); }

core::Result<void> Window::set_focusable(bool on) const {
  return set_flag("set_focusable", &WindowState::focusable, on);
}

// The pointer to member selects which bool of WindowState to change, so one body serves all the
// on/off setters. The operation name and the member are passed separately and nothing checks that
// they match; a new setter must pair them correctly.
core::Result<void> Window::set_flag(const char* operation, bool WindowState::*flag, bool on) const {
  return desktop_->call(operation, label_, {{"value", on}},
                        [&](VirtualDesktop& d) { return d.set_flag(label_, flag, on); });
}

// Takes a full snapshot and returns a copy of the one field that the pointer to member selects; T
// is deduced from that field, so is_visible yields bool and outer_size a PhysicalSize. A failed
// snapshot returns its error before the field is touched. The template's body is in this source
// file, not the header, so its callers have to be here too.
template <class T>
core::Result<T> Window::read(const char* operation, T WindowState::*field) const {
  return desktop_->call(operation, label_, nullptr, [&](VirtualDesktop& d) -> core::Result<T> {
    auto state = d.state(label_);
    VELMORA_TRY(state);
    return (*state).*field;
  });
}

core::Result<PhysicalPosition> Window::outer_position() const {
  return read("outer_position", &WindowState::position);
}

core::Result<PhysicalSize> Window::outer_size() const { return read("outer_size", &WindowState::size); }

// Reads the same field as outer_position, under its own operation name. Two calls in a row can
// still differ, because each takes a new snapshot.
core::Result<PhysicalPosition> Window::inner_position() const {
  return read("inner_position", &WindowState::position);
}

core::Result<PhysicalSize> Window::inner_size() const { return read("inner_size", &WindowState::size); }

core::Result<bool> Window::is_visible() const { return read("is_visible", &WindowState::visible); }

core::Result<bool> Window::is_minimized() const { return read("is_minimized", &WindowState::minimized); }

core::Result<bool> Window::is_focused() const { return read("is_focused", &WindowState::focused); }

// Asks the desktop directly, since WindowState has no scale factor that read could select.
core::Result<double> Window::scale_factor() const {
  return desktop_->call("scale_factor", label_, nullptr, [&](VirtualDesktop& d) { return d.scale_factor(label_); });
}

// An error and an empty optional are different answers: the first means the lookup failed, the
// second that it succeeded without a monitor to report.
core::Result<std::optional<Monitor>> Window::current_monitor() const {
  return desktop_->call("current_monitor", label_, nullptr,
                        [&](VirtualDesktop& d) { return d.current_monitor(label_); });
}

}  // namespace velmora::shell
