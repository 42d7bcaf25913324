#pragma once
// Writes the davore's close requests and its destruction into the renderer
// diagnostics log ("window_close_requested", "window_destroyed", window
// "main", reason "native_window_event"). It neither prevents a close nor
// acts on any other event.
#include "core/result.hpp"
#include "shell/app_handle.hpp"
#include "shell/window.hpp"

namespace velmora::diagnostics {

void observe_main_window_event(const shell::AppHandle& app, const shell::WindowEvent& event);

// Registers observe_main_window_event as a handler of `window`.
core::Result<void> register_main_window_observer(const shell::AppHandle& app, const shell::Window& window);

}  // namespace velmora::diagnostics
