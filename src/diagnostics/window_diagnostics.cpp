// Window actions and window-state snapshots, written to the renderer
// diagnostics log.
#include "shell/desktop.hpp"
#include "core/result.hpp"
#include "diagnostics/renderer_diagnostics.hpp"
#include "diagnostics/window_on_screen.hpp"

namespace velmora::diagnostics {
namespace {

// Each action maps to one shell call, whose failure is handed back as it is.
core::Result<void> perform(const shell::Window& window, WindowAction action) {
  switch (action) {
    case WindowAction::Show:
      return window.show();
    case WindowAction::Hide:
      return window.hide();
    case WindowAction::Minimize:
      return window.minimize();
    case WindowAction::Unminimize:
      return window.unminimize();
    case WindowAction::Focus:
      return window.focus();
    case WindowAction::Destroy:
      return window.destroy();
    case WindowAction::Close: {
      auto closed = window.close();
      // Only a failed call is passed on; the value a successful close carries is dropped, so the
      // result has the same type as the other actions.
      VELMORA_TRY(closed);
      return {};
    }
  }
  // Reached only by a value outside the enumerators, since every case above returns.
  return core::fail("unknown window action");
}

// Keeps a failed query apart from a real false: the log shows null for the first and false for the
// second.
template <class T>
core::Json or_null(const core::Result<T>& value) {
  return value ? core::Json(*value) : core::Json(nullptr);
}

}  // namespace

std::string_view window_action_name(WindowAction action) {
  switch (action) {
    case WindowAction::Show:
      return "show";
    case WindowAction::Hide:
      return "hide";
    case WindowAction::Minimize:
      return "minimize";
    case WindowAction::Unminimize:
      return "unminimize";
    case WindowAction::Focus:
      return "focus";
    case WindowAction::Destroy:
      return "destroy";
    case WindowAction::Close:
      return "close";
  }
  return "unknown";
}

core::Result<void> record_window_action(const shell::AppHandle& app, const shell::Window& window,
                                        WindowAction action, std::string_view reason) {
  const std::string_view name = window_action_name(action);
  // Written before the action runs, so the request is in the log even if the action does not
  // return.
  append_renderer_diagnostic(app, window.label(), "window_action_requested", {{"action", name}, {"reason", reason}});
  auto outcome = perform(window, action);
  // The label is asked for again after the action, so the window object must still answer after a
  // destroy or close.
  append_renderer_diagnostic(app, window.label(), "window_action_completed",
                             {{"action", name}, {"ok", outcome.has_value()}, {"reason", reason}});
  return outcome;
}

void record_renderer_window_event(const shell::AppHandle& app, const shell::Window& window, std::string_view event,
                                  std::string_view reason) {
  const auto position = window.outer_position();
  const auto size = window.outer_size();
  // Stays null unless position, size and monitor list are all known; false therefore means that no
  // work area is overlapped.
  core::Json on_screen = nullptr;
  if (position && size) {
    if (auto monitors = app.desktop().available_monitors()) {
      // With one work area of 1920 by 1040 at the origin, a window of 800 by 600 at (1900, 100)
      // gives true; at x = 1920 it only touches the edge and gives false.
      on_screen = window_on_screen(shell::PhysicalRect{*position, *size}, *monitors);
    }
  }
  const auto visible = window.is_visible();
  const auto minimized = window.is_minimized();
  const auto focused = window.is_focused();
  core::Json details = {
      {"reason", reason},
      {"visible", or_null(visible)},
      {"minimized", or_null(minimized)},
      {"focused", or_null(focused)},
      {"onScreen", std::move(on_screen)},
      {"position", position ? core::Json{{"x", position->x}, {"y", position->y}} : core::Json(nullptr)},
      {"size", size ? core::Json{{"width", size->width}, {"height", size->height}} : core::Json(nullptr)},
  };
  // The details are moved, so they must not be used after this call.
  append_renderer_diagnostic(app, window.label(), event, std::move(details));
}

}  // namespace velmora::diagnostics
