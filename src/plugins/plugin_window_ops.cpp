// The window and web-view plug-ins over the virtual desktop. An operation acts
// on the window named by its "label" argument, else on the calling window.
#include <algorithm>
#include <array>

#include "commands/bind.hpp"
#include "core/json/messages.hpp"
#include "plugins/plugin_operations.hpp"
#include "shell/calling_window.hpp"
#include "shell/desktop.hpp"

namespace velmora::plugins {
// Named, not anonymous: the files of a target are compiled together.
namespace window_ops {

using commands::Arm;
using shell::Window;
using shell::WindowState;
using Label = std::optional<std::string>;

// Also handed to measure as a template argument, so it has to stay a plain function with this one
// parameter. The keys "x" and "y" are what pages read.
core::Json position_json(shell::PhysicalPosition position) { return {{"x", position.x}, {"y", position.y}}; }
// The counterpart for sizes, used by measure and by monitor_json.
core::Json size_json(shell::PhysicalSize size) { return {{"width", size.width}, {"height", size.height}}; }

// Nests position and size twice, once for the full bounds and once under "workArea", both through
// the same helpers so the shapes agree.
core::Json monitor_json(const shell::Monitor& monitor) {
  return {{"name", monitor.name},
          {"position", position_json(monitor.bounds.position)},
          {"size", size_json(monitor.bounds.size)},
          {"workArea", {{"position", position_json(monitor.work_area.position)}, {"size", size_json(monitor.work_area.size)}}},
          {"scaleFactor", monitor.scale_factor}};
}

// No monitor is an ordinary answer, sent as JSON null; failures travel separately in the callers'
// Result.
core::Json optional_monitor_json(const std::optional<shell::Monitor>& monitor) {
  return monitor ? monitor_json(*monitor) : core::Json(nullptr);
}

// Nearly every operation below starts here, so the rule for choosing the window lives in one
// place.
core::Result<Window> target_window(const Arm& arm, const Label& label) {
  auto& desktop = arm.app().desktop();
  if (label) {
    auto found = desktop.window(*label);
    // An unknown label is an error and does not fall back to the calling window, which would make
    // the operation act on the wrong one.
    if (!found) return core::fail("window not found");
    return *found;
  }
  return shell::calling_window(desktop, arm.call());
}

// For queries that read the window's state; a failed lookup comes back before any state is asked
// for.
core::Result<WindowState> target_state(const Arm& arm, const Label& label) {
  auto window = target_window(arm, label);
  VELMORA_TRY(window);
  return window->state();
}

// A query of one field of the window's state.
template <auto Field>
core::Result<bool> state_flag(const Arm& arm, const Label& label) {
  // Field is a pointer to a bool member fixed at compile time, so each flag gets a function of its
  // own that bind can take like any other.
  auto state = target_state(arm, label);
  VELMORA_TRY(state);
  return (*state).*Field;
}

// An action without arguments; what it answers is dropped.
template <auto Action>
core::Result<void> window_action(const Arm& arm, const Label& label) {
  // The window is looked up on every call, so no window is kept between operations.
  auto window = target_window(arm, label);
  VELMORA_TRY(window);
  // The parentheses are needed: a call binds tighter than .*, so without them the member pointer
  // itself would be called.
  auto done = ((*window).*Action)();
  // Only a successful answer is dropped; a failure of the action still reaches the page.
  VELMORA_TRY(done);
  return {};
}

// The window system's resize with the mouse button held down, by the edge
// or corner named in "value".
core::Result<void> start_resize_dragging(const Arm& arm, const std::string& value, const Label& label) {
  // The order is a contract with shell::ResizeDirection, because the index is cast to it below:
  // "East" is 0, "NorthEast" 2, "West" 7. Reordering either side alone would drag the wrong edge.
  static constexpr std::array<std::string_view, 8> kDirections = {
      "East", "North", "NorthEast", "NorthWest", "South", "SouthEast", "SouthWest", "West"};
  // An exact, case-sensitive match: "east" is not found and is refused.
  const auto found = std::ranges::find(kDirections, value);
  if (found == kDirections.end()) {
    // The failure is built from the same table, so the names it works with cannot drift from those
    // accepted.
    return core::fail(arm.invalid_argument_text("value", core::json_detail::unknown_variant(value, kDirections)));
  }
  // Looked up after the value is checked, so a bad direction is reported even when the label is
  // unknown too.
  auto window = target_window(arm, label);
  VELMORA_TRY(window);
  // The iterator distance is the table index, 0 to 7.
  return window->start_resize_dragging(static_cast<shell::ResizeDirection>(found - kDirections.begin()));
}

// The colour in "value": [red, green, blue] or [red, green, blue, alpha],
// each 0..255; null gives the page engine's own background.
core::Result<void> set_webview_background_color(const Arm& arm, const std::optional<std::vector<std::int64_t>>& value,
                                                const Label& label) {
  // Left empty when "value" is null or absent, and passed on that way to ask for the engine's own
  // background.
  std::optional<platform::Rgba> color;
  if (value) {
    const bool channels = value->size() == 3 || value->size() == 4;
    // The count is tested before the channels, and both must hold: [255, 0, 300] has the right
    // length but is refused for its last channel.
    if (!channels || std::ranges::any_of(*value, [](std::int64_t c) { return c < 0 || c > 255; })) {
      return core::fail(arm.invalid_argument_text("value", "expected 3 or 4 channels of 0 to 255"));
    }
    // The narrowing cast is sound only after the range check above; without it 300 would wrap to
    // 44.
    const auto at = [&](std::size_t i) { return static_cast<std::uint8_t>((*value)[i]); };
    // Three channels mean opaque: [10, 20, 30] becomes 10, 20, 30, 255. The 255 is spelled as
    // uint8_t because a plain int would turn the conditional into an int, which braces refuse to
    // narrow.
    color = platform::Rgba{at(0), at(1), at(2), value->size() == 4 ? at(3) : std::uint8_t{255}};
  }
  auto window = target_window(arm, label);
  VELMORA_TRY(window);
  return window->set_page_background(color);
}

// An action taking the boolean argument "value".
template <auto Action>
core::Result<void> window_switch(const Arm& arm, bool value, const Label& label) {
  // The new setting comes from the page as given; the present state is not read first.
  auto window = target_window(arm, label);
  VELMORA_TRY(window);
  // The action's own Result is returned directly, so a window that cannot be switched reports its
  // failure to the page.
  return ((*window).*Action)(value);
}

// Answers that hold for every window here: pages can always be closed,
// minimised and maximised, and are never disabled.
core::Result<bool> always_true(const Arm& arm, const Label& label) {
  // The lookup still matters although its window is unused: an unknown label fails instead of
  // answering true.
  auto window = target_window(arm, label);
  VELMORA_TRY(window);
  return true;
}

core::Result<std::string> title(const Arm& arm, const Label& label) {
  auto state = target_state(arm, label);
  VELMORA_TRY(state);
  // Moves the text out of this call's local state, which is discarded on return.
  return std::move(state->title);
}

core::Result<std::string> theme(const Arm& arm, const Label& label) {
  // As in always_true, the window must exist even though the answer does not depend on it.
  auto window = target_window(arm, label);
  VELMORA_TRY(window);
  // A fixed answer; no theme setting is consulted.
  return std::string("light");
}

// A measure of the window, answered as JSON.
template <auto Measure, auto ToJson>
core::Result<core::Json> measure(const Arm& arm, const Label& label) {
  // Measure is a Window member that returns a Result, ToJson a function for the value inside it.
  // Both are template arguments, so each pairing is a separate function for bind.
  auto window = target_window(arm, label);
  VELMORA_TRY(window);
  auto value = ((*window).*Measure)();
  VELMORA_TRY(value);
  // Reached only with a value, since a failed measurement has already returned.
  return ToJson(*value);
}

// Answers a bare number, so it does not go through measure, which answers JSON.
core::Result<double> scale_factor(const Arm& arm, const Label& label) {
  auto window = target_window(arm, label);
  VELMORA_TRY(window);
  return window->scale_factor();
}

core::Result<void> toggle_maximize(const Arm& arm, const Label& label) {
  auto window = target_window(arm, label);
  VELMORA_TRY(window);
  // The present state is read first and the opposite asked for, so a failed query changes nothing.
  auto maximized = window->is_maximized();
  VELMORA_TRY(maximized);
  return *maximized ? window->unmaximize() : window->maximize();
}

core::Result<void> set_title(const Arm& arm, std::string value, const Label& label) {
  auto window = target_window(arm, label);
  VELMORA_TRY(window);
  // The title was taken by value, so it can be moved on rather than copied again.
  return window->set_title(std::move(value));
}

// Answers the labels alone, not descriptions of the windows.
std::vector<std::string> get_all_windows(const shell::AppHandle& app) { return app.desktop().labels(); }

core::Result<core::Json> available_monitors(const shell::AppHandle& app) {
  auto monitors = app.desktop().available_monitors();
  VELMORA_TRY(monitors);
  // Started explicitly as an array, so that an empty list of monitors is answered as [] and not
  // null.
  core::Json out = core::Json::array();
  for (const auto& monitor : *monitors) out.push_back(monitor_json(monitor));
  return out;
}

core::Result<core::Json> primary_monitor(const shell::AppHandle& app) {
  auto monitor = app.desktop().primary_monitor();
  VELMORA_TRY(monitor);
  // The outer Result has been checked; the optional inside it may still be empty and then becomes
  // null.
  return optional_monitor_json(*monitor);
}

core::Result<core::Json> monitor_from_point(const shell::AppHandle& app, double x, double y) {
  // The casts cut towards zero: 10.9 becomes 10, and -0.5 becomes 0.
  auto monitor = app.desktop().monitor_from_point({static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)});
  VELMORA_TRY(monitor);
  return optional_monitor_json(*monitor);
}

// The monitor holding the window's centre.
core::Result<core::Json> current_monitor(const Arm& arm, const Label& label) {
  // Position and size come from one state value, so the centre is not mixed from two separate
  // queries.
  auto state = target_state(arm, label);
  VELMORA_TRY(state);
  // Half the size is added to the top-left corner: x -1920 with width 800 gives -1520, still on a
  // monitor left of the origin.
  const shell::PhysicalPosition centre{state->position.x + static_cast<std::int32_t>(state->size.width / 2),
                                       state->position.y + static_cast<std::int32_t>(state->size.height / 2)};
  auto monitor = arm.app().desktop().monitor_from_point(centre);
  VELMORA_TRY(monitor);
  // Null when the centre lies on no monitor, for instance with a window pushed mostly off the
  // desktop.
  return optional_monitor_json(*monitor);
}

core::Result<core::Json> cursor_position(const shell::AppHandle& app) {
  auto position = app.desktop().cursor_position();
  VELMORA_TRY(position);
  // Uses the same x and y shape as the window positions, so pages can compare the two.
  return position_json(*position);
}

// Each window has one web view, labelled as the window.
core::Json get_all_webviews(const shell::AppHandle& app) {
  core::Json out = core::Json::array();
  // Both keys carry the same text because a web view has no name apart from its window's.
  for (const auto& label : app.desktop().labels()) out.push_back({{"label", label}, {"windowLabel", label}});
  return out;
}

}  // namespace window_ops

// Connects the ids to the functions above. Where an operation takes "value" and "label", the names
// stand in the order of the function's parameters.
core::Result<void> bind_window_operations(PluginOperationRegistry& registry) {
  using namespace window_ops;
  using commands::bind;
  using Id = PluginOperationId;
  // These names stand for instantiations of measure; the inner pair is bound twice, for the window
  // and for its web view, which therefore report the same area.
  constexpr auto outer_position = measure<&Window::outer_position, position_json>;
  constexpr auto inner_position = measure<&Window::inner_position, position_json>;
  constexpr auto outer_size = measure<&Window::outer_size, size_json>;
  constexpr auto inner_size = measure<&Window::inner_size, size_json>;
  // All bindings in the list are attempted before the loop looks at the first result.
  for (const core::Result<void>& bound : {
           bind<Id::window_available_monitors>(registry, available_monitors),
           bind<Id::window_current_monitor>(registry, current_monitor, "label"),
           bind<Id::window_cursor_position>(registry, cursor_position),
           bind<Id::window_get_all_windows>(registry, get_all_windows),
           bind<Id::window_inner_position>(registry, inner_position, "label"),
           bind<Id::window_inner_size>(registry, inner_size, "label"),
           bind<Id::window_is_always_on_top>(registry, state_flag<&WindowState::always_on_top>, "label"),
           bind<Id::window_is_closable>(registry, always_true, "label"),
           bind<Id::window_is_decorated>(registry, state_flag<&WindowState::decorations>, "label"),
           bind<Id::window_is_enabled>(registry, always_true, "label"),
           bind<Id::window_is_focused>(registry, state_flag<&WindowState::focused>, "label"),
           bind<Id::window_is_fullscreen>(registry, state_flag<&WindowState::fullscreen>, "label"),
           bind<Id::window_is_maximizable>(registry, always_true, "label"),
           bind<Id::window_is_maximized>(registry, state_flag<&WindowState::maximized>, "label"),
           bind<Id::window_is_minimizable>(registry, always_true, "label"),
           bind<Id::window_is_minimized>(registry, state_flag<&WindowState::minimized>, "label"),
           bind<Id::window_is_resizable>(registry, state_flag<&WindowState::resizable>, "label"),
           bind<Id::window_is_visible>(registry, state_flag<&WindowState::visible>, "label"),
           bind<Id::window_monitor_from_point>(registry, monitor_from_point, "x", "y"),
           bind<Id::window_outer_position>(registry, outer_position, "label"),
           bind<Id::window_outer_size>(registry, outer_size, "label"),
           bind<Id::window_primary_monitor>(registry, primary_monitor),
           bind<Id::window_scale_factor>(registry, scale_factor, "label"),
           bind<Id::window_theme>(registry, theme, "label"),
           bind<Id::window_title>(registry, title, "label"),
           bind<Id::window_close>(registry, window_action<&Window::close>, "label"),
           bind<Id::window_destroy>(registry, window_action<&Window::destroy>, "label"),
           bind<Id::window_internal_toggle_maximize>(registry, toggle_maximize, "label"),
           bind<Id::window_toggle_maximize>(registry, toggle_maximize, "label"),
           bind<Id::window_minimize>(registry, window_action<&Window::minimize>, "label"),
           bind<Id::window_unminimize>(registry, window_action<&Window::unminimize>, "label"),
           bind<Id::window_maximize>(registry, window_action<&Window::maximize>, "label"),
           bind<Id::window_unmaximize>(registry, window_action<&Window::unmaximize>, "label"),
           bind<Id::window_show>(registry, window_action<&Window::show>, "label"),
           bind<Id::window_hide>(registry, window_action<&Window::hide>, "label"),
           bind<Id::window_center>(registry, window_action<&Window::center>, "label"),
           bind<Id::window_set_focus>(registry, window_action<&Window::focus>, "label"),
           bind<Id::window_set_resizable>(registry, window_switch<&Window::set_resizable>, "value", "label"),
           bind<Id::window_set_always_on_top>(registry, window_switch<&Window::set_always_on_top>, "value", "label"),
           bind<Id::window_set_skip_taskbar>(registry, window_switch<&Window::set_skip_taskbar>, "value", "label"),
           bind<Id::window_set_shadow>(registry, window_switch<&Window::set_shadow>, "value", "label"),
           bind<Id::window_set_ignore_cursor_events>(registry, window_switch<&Window::set_ignore_cursor_events>,
                                                     "value", "label"),
           bind<Id::window_set_title>(registry, set_title, "value", "label"),
           // The window system's move with the mouse button held down; the
           // virtual desktop has no pointer and says so.
           bind<Id::window_start_dragging>(registry, window_action<&Window::start_dragging>, "label"),
           bind<Id::window_start_resize_dragging>(registry, start_resize_dragging, "value", "label"),
           bind<Id::webview_get_all_webviews>(registry, get_all_webviews),
           // The page's own operations; the virtual desktop shows no page and says so.
           bind<Id::webview_internal_toggle_devtools>(registry, window_action<&Window::toggle_developer_tools>,
                                                      "label"),
           bind<Id::webview_set_webview_background_color>(registry, set_webview_background_color, "value", "label"),
           bind<Id::webview_webview_position>(registry, inner_position, "label"),
           bind<Id::webview_webview_size>(registry, inner_size, "label"),
       }) {
    // Hands back the earliest failure in the list, so start-up can stop with its text.
    if (!bound) return bound;
  }
  return {};
}

}  // namespace velmora::plugins
