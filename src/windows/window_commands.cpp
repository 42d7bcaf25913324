// The commands of the app shell's windows and desktop integration: the
// davore, its resizing, the calling window's geometry, note windows, global
// shortcuts, autostart, system notifications, and the canvas a notification
// asked to open.
#include "windows/window_commands.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "windows/autostart.hpp"
#include "windows/davore_resize.hpp"
#include "windows/davore_window.hpp"
#include "windows/global_shortcuts.hpp"
#include "windows/note_windows.hpp"
#include "windows/system_notifications.hpp"
#include "windows/window_geometry.hpp"

namespace velmora::windows {
namespace {

// Reads a command's arguments in the order asked; the first one missing or
// invalid is the error the call gets, and later reads do nothing.
class Args {
 public:
  explicit Args(const commands::Arm& arm) : arm_(arm) {}

  template <class T>
  T get(std::string_view key) {
    if (error_) return T{};
    auto value = arm_.arg<T>(key);
    if (!value) {
      error_ = std::move(value.error());
      return T{};
    }
    return std::move(*value);
  }

  template <class T>
  std::optional<T> maybe(std::string_view key) {
    if (error_) return std::nullopt;
    auto value = arm_.optional_arg<T>(key);
    if (!value) {
      error_ = std::move(value.error());
      return std::nullopt;
    }
    return std::move(*value);
  }

  core::Result<void> status() const {
    if (error_) return core::fail(*error_);
    return {};
  }

 private:
  const commands::Arm& arm_;
  std::optional<std::string> error_;
};

core::Result<core::Json> null_or(core::Result<void> outcome) {
  if (!outcome) return core::fail(std::move(outcome.error()));
  return core::Json(nullptr);
}

template <class T>
core::Result<core::Json> json_or(core::Result<T> outcome) {
  if (!outcome) return core::fail(std::move(outcome.error()));
  return core::Json(std::move(*outcome));
}

// A handler of the calling window and a width and height.
commands::Handler with_window_and_size(core::Result<void> (*action)(const shell::Window&, double, double)) {
  return [action](commands::Arm& arm) -> core::Result<core::Json> {
    auto window = arm.window();
    if (!window) return core::fail(std::move(window.error()));
    Args args(arm);
    const double width = args.get<double>("width");
    const double height = args.get<double>("height");
    if (auto ok = args.status(); !ok) return core::fail(std::move(ok.error()));
    return null_or(action(*window, width, height));
  };
}

// A handler of a width and a height only.
using SizeAction = core::Result<void> (*)(const shell::AppHandle&, double, double);

commands::Handler with_size(SizeAction action) {
  return [action](commands::Arm& arm) -> core::Result<core::Json> {
    Args args(arm);
    const double width = args.get<double>("width");
    const double height = args.get<double>("height");
    if (auto ok = args.status(); !ok) return core::fail(std::move(ok.error()));
    return null_or(action(arm.app(), width, height));
  };
}

commands::Handler with_window_and_delta(void (*action)(const shell::Window&, double, double)) {
  return [action](commands::Arm& arm) -> core::Result<core::Json> {
    auto window = arm.window();
    if (!window) return core::fail(std::move(window.error()));
    Args args(arm);
    const double dx = args.get<double>("dx");
    const double dy = args.get<double>("dy");
    if (auto ok = args.status(); !ok) return core::fail(std::move(ok.error()));
    action(*window, dx, dy);
    return core::Json(nullptr);
  };
}

commands::Handler with_window_and_bounds(core::Result<void> (*action)(const shell::Window&, double, double, bool)) {
  return [action](commands::Arm& arm) -> core::Result<core::Json> {
    auto window = arm.window();
    if (!window) return core::fail(std::move(window.error()));
    Args args(arm);
    const double width = args.get<double>("width");
    const double height = args.get<double>("height");
    const bool keep_right = args.get<bool>("keepRight");
    if (auto ok = args.status(); !ok) return core::fail(std::move(ok.error()));
    return null_or(action(*window, width, height, keep_right));
  };
}

commands::Handler ignore_mouse_handler() {
  return [](commands::Arm& arm) -> core::Result<core::Json> {
    auto window = arm.window();
    if (!window) return core::fail(std::move(window.error()));
    Args args(arm);
    const bool ignore = args.get<bool>("ignore");
    if (auto ok = args.status(); !ok) return core::fail(std::move(ok.error()));
    set_ignore_mouse(*window, ignore);
    return core::Json(nullptr);
  };
}

using Binding = std::pair<std::string_view, commands::Handler>;

core::Result<void> bind_all(commands::CommandRegistry& registry, std::span<const Binding> bindings) {
  for (const auto& [name, handler] : bindings) {
    if (auto bound = registry.bind(name, handler); !bound) return bound;
  }
  return {};
}

core::Result<void> bind_davore(commands::CommandRegistry& registry) {
  const Binding bindings[] = {
      {"open_davore", with_size(show_davore)},
      {"close_davore", [](commands::Arm& arm) { return null_or(close_davore(arm.app())); }},
      {"consume_post_install_launch",
       [](commands::Arm& arm) -> core::Result<core::Json> {
         Args args(arm);
         const double width = args.get<double>("width");
         const double height = args.get<double>("height");
         if (auto ok = args.status(); !ok) return core::fail(std::move(ok.error()));
         return json_or(consume_post_install_launch(arm.app(), width, height));
       }},
      {"set_startup_close_lock",
       [](commands::Arm& arm) -> core::Result<core::Json> {
         auto ms = arm.arg<std::uint64_t>("ms");
         if (!ms) return core::fail(std::move(ms.error()));
         set_startup_close_lock(arm.app(), *ms);
         return core::Json(nullptr);
       }},
      {"set_anti_touch_lock",
       [](commands::Arm& arm) -> core::Result<core::Json> {
         auto locked = arm.arg<bool>("locked");
         if (!locked) return core::fail(std::move(locked.error()));
         set_anti_touch_lock(arm.app(), *locked);
         return core::Json(nullptr);
       }},
      {"set_main_workbench_active",
       [](commands::Arm& arm) -> core::Result<core::Json> {
         auto active = arm.arg<bool>("active");
         if (!active) return core::fail(std::move(active.error()));
         set_main_workbench_active(arm.app(), *active);
         return core::Json(nullptr);
       }},
      {"set_main_login_gate_active",
       [](commands::Arm& arm) -> core::Result<core::Json> {
         auto window = arm.window();
         if (!window) return core::fail(std::move(window.error()));
         auto active = arm.arg<bool>("active");
         if (!active) return core::fail(std::move(active.error()));
         return null_or(set_main_login_gate_active(arm.app(), *window, *active));
       }},
      {"set_topmost",
       [](commands::Arm& arm) -> core::Result<core::Json> {
         auto window = arm.window();
         if (!window) return core::fail(std::move(window.error()));
         auto topmost = arm.arg<bool>("topmost");
         if (!topmost) return core::fail(std::move(topmost.error()));
         return null_or(set_window_topmost(arm.app(), *window, *topmost));
       }},
      {"toggle_pin",
       [](commands::Arm& arm) -> core::Result<core::Json> {
         auto window = arm.window();
         if (!window) return core::fail(std::move(window.error()));
         // Read for its argument check only: pinning is decided by the window.
         if (auto pinned = arm.arg<bool>("pinned"); !pinned) return core::fail(std::move(pinned.error()));
         toggle_pin(arm.app(), *window);
         return core::Json(nullptr);
       }},
      {"resize_davore", with_size(resize_davore_within_work_area)},
      {"sync_davore_bounds", with_size(resize_davore_within_work_area)},
      {"resize_davore_from_right", with_size(resize_davore_from_right)},
      {"resize_davore_at_right",
       [](commands::Arm& arm) -> core::Result<core::Json> {
         Args args(arm);
         const double width = args.get<double>("width");
         const double height = args.get<double>("height");
         const double right_edge = args.get<double>("rightEdge");
         if (auto ok = args.status(); !ok) return core::fail(std::move(ok.error()));
         return null_or(resize_davore_at_right(arm.app(), width, height, right_edge));
       }},
      {"resize_davore_anchored",
       [](commands::Arm& arm) -> core::Result<core::Json> {
         Args args(arm);
         const auto right = args.get<std::int32_t>("rightAnchorPx");
         const auto top = args.get<std::int32_t>("topAnchorPx");
         const auto width = args.get<std::int32_t>("widthPx");
         const auto height = args.get<std::int32_t>("heightPx");
         if (auto ok = args.status(); !ok) return core::fail(std::move(ok.error()));
         return null_or(resize_davore_anchored(arm.app(), right, top, width, height));
       }},
      {"get_davore_right_edge", [](commands::Arm& arm) { return json_or(get_davore_right_edge(arm.app())); }},
  };
  return bind_all(registry, bindings);
}

core::Result<void> bind_window_geometry(commands::CommandRegistry& registry) {
  const Binding bindings[] = {
      {"resize_current_window", with_window_and_size(resize_current_window)},
      {"animate_current_window_resize",
       [](commands::Arm& arm) -> core::Result<core::Json> {
         auto window = arm.window();
         if (!window) return core::fail(std::move(window.error()));
         Args args(arm);
         const double width = args.get<double>("width");
         const double height = args.get<double>("height");
         const auto duration = args.maybe<std::uint64_t>("durationMs");
         if (auto ok = args.status(); !ok) return core::fail(std::move(ok.error()));
         return null_or(animate_current_window_resize(arm.app(), *window, width, height, duration));
       }},
      {"cancel_current_window_resize_animation",
       [](commands::Arm& arm) -> core::Result<core::Json> {
         cancel_current_window_resize_animation(arm.app());
         return core::Json(nullptr);
       }},
      {"update_bounds",
       with_window_and_bounds([](const shell::Window& window, double width, double height, bool keep_right) {
         update_bounds(window, width, height, keep_right);
         return core::Result<void>();
       })},
      {"sys_update_bounds", with_window_and_bounds(sys_update_bounds)},
      {"drag_window", with_window_and_delta(drag_window)},
      {"sys_drag_window", with_window_and_delta(drag_window)},
      {"snap_to_right",
       with_window_and_size([](const shell::Window& window, double width, double height) {
         snap_to_right(window, width, height);  // every failure ignored
         return core::Result<void>();
       })},
      {"move_current_window_by",
       [](commands::Arm& arm) -> core::Result<core::Json> {
         auto window = arm.window();
         if (!window) return core::fail(std::move(window.error()));
         Args args(arm);
         const double dx = args.get<double>("dx");
         const double dy = args.get<double>("dy");
         if (auto ok = args.status(); !ok) return core::fail(std::move(ok.error()));
         return null_or(move_current_window_by(arm.app(), *window, dx, dy));
       }},
      {"set_davore_pass_through", ignore_mouse_handler()},
      {"set_ignore_mouse", ignore_mouse_handler()},
  };
  return bind_all(registry, bindings);
}

core::Result<void> bind_notes(commands::CommandRegistry& registry) {
  const Binding bindings[] = {
      {"prewarm_note_window",
       [](commands::Arm& arm) -> core::Result<core::Json> {
         auto label = arm.optional_arg<std::string>("label");
         if (!label) return core::fail(std::move(label.error()));
         return null_or(prewarm_note_window(arm.app(), label->value_or("note_1")));
       }},
      {"show_note_window",
       [](commands::Arm& arm) -> core::Result<core::Json> {
         Args args(arm);
         const auto label = args.maybe<std::string>("label");
         NotePlacement placement;
         placement.width = args.maybe<double>("width");
         placement.height = args.maybe<double>("height");
         placement.x = args.maybe<double>("x");
         placement.y = args.maybe<double>("y");
         placement.topmost = args.maybe<bool>("topmost");
         if (auto ok = args.status(); !ok) return core::fail(std::move(ok.error()));
         return null_or(show_note_window(arm.app(), label.value_or("note_1"), placement));
       }},
      {"hide_note_window",
       [](commands::Arm& arm) -> core::Result<core::Json> {
         auto label = arm.arg<std::string>("label");
         if (!label) return core::fail(std::move(label.error()));
         return null_or(hide_note_window(arm.app(), *label));
       }},
  };
  return bind_all(registry, bindings);
}

core::Result<void> bind_desktop_integration(commands::CommandRegistry& registry) {
  const Binding bindings[] = {
      {"get_shortcut",
       [](commands::Arm& arm) -> core::Result<core::Json> {
         auto name = arm.arg<std::string>("name");
         if (!name) return core::fail(std::move(name.error()));
         return core::Json(get_shortcut(arm.app(), *name));
       }},
      {"update_shortcut",
       [](commands::Arm& arm) -> core::Result<core::Json> {
         Args args(arm);
         const auto name = args.get<std::string>("name");
         const auto shortcut = args.get<std::string>("shortcut");
         if (auto ok = args.status(); !ok) return core::fail(std::move(ok.error()));
         return null_or(update_shortcut(arm.app(), name, shortcut));
       }},
      {"get_auto_start", [](commands::Arm& arm) { return json_or(get_auto_start(arm.app())); }},
      {"set_auto_start",
       [](commands::Arm& arm) -> core::Result<core::Json> {
         auto enabled = arm.arg<bool>("autoStart");
         if (!enabled) return core::fail(std::move(enabled.error()));
         return null_or(set_auto_start(arm.app(), *enabled));
       }},
      {"show_system_notification",
       [](commands::Arm& arm) -> core::Result<core::Json> {
         Args args(arm);
         const auto title = args.get<std::string>("title");
         const auto body = args.get<std::string>("body");
         const auto canvas_id = args.maybe<std::string>("canvasId");
         if (auto ok = args.status(); !ok) return core::fail(std::move(ok.error()));
         return null_or(show_system_notification(arm.app(), title, body, canvas_id));
       }},
      {"take_canvas_notification_activation",
       [](commands::Arm& arm) -> core::Result<core::Json> {
         auto window = arm.window();
         if (!window) return core::fail(std::move(window.error()));
         const auto id = take_canvas_notification_activation(arm.app(), *window);
         return id ? core::Json(*id) : core::Json(nullptr);
       }},
  };
  return bind_all(registry, bindings);
}

}  // namespace

core::Result<void> bind_window_commands(commands::CommandRegistry& registry) {
  for (const auto bind : {&bind_davore, &bind_window_geometry, &bind_notes, &bind_desktop_integration}) {
    if (auto bound = bind(registry); !bound) return bound;
  }
  return {};
}

}  // namespace velmora::windows
