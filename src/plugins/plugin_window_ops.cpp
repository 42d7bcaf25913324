// The window and web-view plug-ins over the virtual desktop. An operation acts
// on the window named by its "label" argument, else on the calling window.
#include <array>

#include "plugins/plugin_operations.hpp"
#include "shell/calling_window.hpp"
#include "shell/desktop.hpp"

namespace velmora::plugins {
// Named, not anonymous: the files of a target are compiled together.
namespace window_ops {

using shell::Window;
using shell::WindowState;

core::Json position_json(shell::PhysicalPosition position) { return {{"x", position.x}, {"y", position.y}}; }
core::Json size_json(shell::PhysicalSize size) { return {{"width", size.width}, {"height", size.height}}; }

core::Json monitor_json(const shell::Monitor& monitor) {
  return {{"name", monitor.name},
          {"position", position_json(monitor.bounds.position)},
          {"size", size_json(monitor.bounds.size)},
          {"workArea", {{"position", position_json(monitor.work_area.position)}, {"size", size_json(monitor.work_area.size)}}},
          {"scaleFactor", monitor.scale_factor}};
}

core::Json optional_monitor_json(const std::optional<shell::Monitor>& monitor) {
  return monitor ? monitor_json(*monitor) : core::Json(nullptr);
}

core::Result<Window> target_window(const PluginCall& call) {
  auto& desktop = call.app.desktop();
  if (auto label = optional_string_arg(call, "label")) {
    auto found = desktop.window(*label);
    if (!found) return core::fail("window not found");
    return *found;
  }
  return shell::calling_window(desktop, call.call);
}

core::Result<WindowState> target_state(const PluginCall& call) {
  auto window = target_window(call);
  VELMORA_TRY(window);
  return window->state();
}

// A query of one field of the window's state.
template <auto Field>
core::Result<core::Json> state_flag(const PluginCall& call) {
  auto state = target_state(call);
  VELMORA_TRY(state);
  return core::Json((*state).*Field);
}

// An action without arguments.
template <auto Action>
core::Result<core::Json> window_action(const PluginCall& call) {
  auto window = target_window(call);
  VELMORA_TRY(window);
  auto done = ((*window).*Action)();
  VELMORA_TRY(done);
  return core::Json(nullptr);
}

// An action taking the boolean argument "value".
template <auto Action>
core::Result<core::Json> window_switch(const PluginCall& call) {
  auto value = bool_arg(call, "value");
  VELMORA_TRY(value);
  auto window = target_window(call);
  VELMORA_TRY(window);
  auto done = ((*window).*Action)(*value);
  VELMORA_TRY(done);
  return core::Json(nullptr);
}

// Answers that hold for every window here: pages can always be closed,
// minimised and maximised, and are never disabled.
core::Result<core::Json> always_true(const PluginCall& call) {
  auto window = target_window(call);
  VELMORA_TRY(window);
  return core::Json(true);
}

core::Result<core::Json> title(const PluginCall& call) {
  auto state = target_state(call);
  VELMORA_TRY(state);
  return core::Json(state->title);
}

core::Result<core::Json> theme(const PluginCall& call) {
  auto window = target_window(call);
  VELMORA_TRY(window);
  return core::Json("light");
}

core::Result<core::Json> outer_position(const PluginCall& call) {
  auto window = target_window(call);
  VELMORA_TRY(window);
  auto position = window->outer_position();
  VELMORA_TRY(position);
  return position_json(*position);
}

core::Result<core::Json> inner_position(const PluginCall& call) {
  auto window = target_window(call);
  VELMORA_TRY(window);
  auto position = window->inner_position();
  VELMORA_TRY(position);
  return position_json(*position);
}

core::Result<core::Json> outer_size(const PluginCall& call) {
  auto window = target_window(call);
  VELMORA_TRY(window);
  auto size = window->outer_size();
  VELMORA_TRY(size);
  return size_json(*size);
}

core::Result<core::Json> inner_size(const PluginCall& call) {
  auto window = target_window(call);
  VELMORA_TRY(window);
  auto size = window->inner_size();
  VELMORA_TRY(size);
  return size_json(*size);
}

core::Result<core::Json> scale_factor(const PluginCall& call) {
  auto window = target_window(call);
  VELMORA_TRY(window);
  auto factor = window->scale_factor();
  VELMORA_TRY(factor);
  return core::Json(*factor);
}

core::Result<core::Json> close(const PluginCall& call) {
  auto window = target_window(call);
  VELMORA_TRY(window);
  auto closed = window->close();
  VELMORA_TRY(closed);
  return core::Json(nullptr);
}

core::Result<core::Json> toggle_maximize(const PluginCall& call) {
  auto window = target_window(call);
  VELMORA_TRY(window);
  auto maximized = window->is_maximized();
  VELMORA_TRY(maximized);
  auto done = *maximized ? window->unmaximize() : window->maximize();
  VELMORA_TRY(done);
  return core::Json(nullptr);
}

core::Result<core::Json> set_title(const PluginCall& call) {
  auto value = string_arg(call, "value");
  VELMORA_TRY(value);
  auto window = target_window(call);
  VELMORA_TRY(window);
  auto done = window->set_title(std::move(*value));
  VELMORA_TRY(done);
  return core::Json(nullptr);
}

core::Result<core::Json> get_all_windows(const PluginCall& call) {
  return core::Json(call.app.desktop().labels());
}

core::Result<core::Json> available_monitors(const PluginCall& call) {
  auto monitors = call.app.desktop().available_monitors();
  VELMORA_TRY(monitors);
  core::Json out = core::Json::array();
  for (const auto& monitor : *monitors) out.push_back(monitor_json(monitor));
  return out;
}

core::Result<core::Json> primary_monitor(const PluginCall& call) {
  auto monitor = call.app.desktop().primary_monitor();
  VELMORA_TRY(monitor);
  return optional_monitor_json(*monitor);
}

core::Result<core::Json> monitor_from_point(const PluginCall& call) {
  auto x = number_arg(call, "x");
  VELMORA_TRY(x);
  auto y = number_arg(call, "y");
  VELMORA_TRY(y);
  auto monitor = call.app.desktop().monitor_from_point({static_cast<std::int32_t>(*x), static_cast<std::int32_t>(*y)});
  VELMORA_TRY(monitor);
  return optional_monitor_json(*monitor);
}

// The monitor holding the window's centre.
core::Result<core::Json> current_monitor(const PluginCall& call) {
  auto state = target_state(call);
  VELMORA_TRY(state);
  const shell::PhysicalPosition centre{state->position.x + static_cast<std::int32_t>(state->size.width / 2),
                                       state->position.y + static_cast<std::int32_t>(state->size.height / 2)};
  auto monitor = call.app.desktop().monitor_from_point(centre);
  VELMORA_TRY(monitor);
  return optional_monitor_json(*monitor);
}

core::Result<core::Json> cursor_position(const PluginCall& call) {
  auto position = call.app.desktop().cursor_position();
  VELMORA_TRY(position);
  return position_json(*position);
}

// Each window has one web view, labelled as the window.
core::Result<core::Json> get_all_webviews(const PluginCall& call) {
  core::Json out = core::Json::array();
  for (const auto& label : call.app.desktop().labels()) out.push_back({{"label", label}, {"windowLabel", label}});
  return out;
}

constexpr std::array kWindowOperations = {
    PluginOperation{"window", "available_monitors", available_monitors},
    PluginOperation{"window", "current_monitor", current_monitor},
    PluginOperation{"window", "cursor_position", cursor_position},
    PluginOperation{"window", "get_all_windows", get_all_windows},
    PluginOperation{"window", "inner_position", inner_position},
    PluginOperation{"window", "inner_size", inner_size},
    PluginOperation{"window", "is_always_on_top", state_flag<&WindowState::always_on_top>},
    PluginOperation{"window", "is_closable", always_true},
    PluginOperation{"window", "is_decorated", state_flag<&WindowState::decorations>},
    PluginOperation{"window", "is_enabled", always_true},
    PluginOperation{"window", "is_focused", state_flag<&WindowState::focused>},
    PluginOperation{"window", "is_fullscreen", state_flag<&WindowState::fullscreen>},
    PluginOperation{"window", "is_maximizable", always_true},
    PluginOperation{"window", "is_maximized", state_flag<&WindowState::maximized>},
    PluginOperation{"window", "is_minimizable", always_true},
    PluginOperation{"window", "is_minimized", state_flag<&WindowState::minimized>},
    PluginOperation{"window", "is_resizable", state_flag<&WindowState::resizable>},
    PluginOperation{"window", "is_visible", state_flag<&WindowState::visible>},
    PluginOperation{"window", "monitor_from_point", monitor_from_point},
    PluginOperation{"window", "outer_position", outer_position},
    PluginOperation{"window", "outer_size", outer_size},
    PluginOperation{"window", "primary_monitor", primary_monitor},
    PluginOperation{"window", "scale_factor", scale_factor},
    PluginOperation{"window", "theme", theme},
    PluginOperation{"window", "title", title},
    PluginOperation{"window", "close", close},
    PluginOperation{"window", "destroy", window_action<&Window::destroy>},
    PluginOperation{"window", "internal_toggle_maximize", toggle_maximize},
    PluginOperation{"window", "toggle_maximize", toggle_maximize},
    PluginOperation{"window", "minimize", window_action<&Window::minimize>},
    PluginOperation{"window", "unminimize", window_action<&Window::unminimize>},
    PluginOperation{"window", "maximize", window_action<&Window::maximize>},
    PluginOperation{"window", "unmaximize", window_action<&Window::unmaximize>},
    PluginOperation{"window", "show", window_action<&Window::show>},
    PluginOperation{"window", "hide", window_action<&Window::hide>},
    PluginOperation{"window", "center", window_action<&Window::center>},
    PluginOperation{"window", "set_focus", window_action<&Window::focus>},
    PluginOperation{"window", "set_resizable", window_switch<&Window::set_resizable>},
    PluginOperation{"window", "set_always_on_top", window_switch<&Window::set_always_on_top>},
    PluginOperation{"window", "set_skip_taskbar", window_switch<&Window::set_skip_taskbar>},
    PluginOperation{"window", "set_shadow", window_switch<&Window::set_shadow>},
    PluginOperation{"window", "set_ignore_cursor_events", window_switch<&Window::set_ignore_cursor_events>},
    PluginOperation{"window", "set_title", set_title},
    PluginOperation{"webview", "get_all_webviews", get_all_webviews},
    PluginOperation{"webview", "webview_position", inner_position},
    PluginOperation{"webview", "webview_size", inner_size},
};

}  // namespace window_ops

std::span<const PluginOperation> window_plugin_operations() { return window_ops::kWindowOperations; }

}  // namespace velmora::plugins
