/*
 * Maps two native events of the main window, the close request and the destruction, to records in
 * the renderer log.
 */
#include "diagnostics/main_window_observer.hpp"

#include "diagnostics/renderer_diagnostics.hpp"

namespace velmora::diagnostics {

void observe_main_window_event(const shell::AppHandle& app, const shell::WindowEvent& event) {
  const core::Json details = {{"reason", "native_window_event"}};
  if (event.kind == shell::WindowEventKind::CloseRequested) {
    append_renderer_diagnostic(app, "main", "window_close_requested", details);
  } else if (event.kind == shell::WindowEventKind::Destroyed) {
    append_renderer_diagnostic(app, "main", "window_destroyed", details);
  }
}

core::Result<void> register_main_window_observer(const shell::AppHandle& app, const shell::Window& window) {
  // The handler captures its own copy of app, since it runs after this function has returned and
  // the reference parameter may be gone.
  return window.on_window_event([app](const shell::WindowEvent& event) { observe_main_window_event(app, event); });
}

}  // namespace velmora::diagnostics
