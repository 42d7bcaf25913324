#pragma once
// The renderer diagnostics log: one JSON line per report about the health of
// the web views and windows, in `logs/renderer-diagnostics.jsonl` of the
// application's local data folder, kept with two older files at 2 MiB each.
// Window actions and window-state snapshots are written through here too, so
// every show, hide, focus and close of the application's own windows leaves
// its request and its outcome in the log.
//
// Appending never fails from the caller's point of view: a record that cannot
// be written is dropped. Callable from any thread; the caller must not hold
// the lock of DiagnosticState.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "diagnostics/renderer_log.hpp"
#include "shell/app_handle.hpp"
#include "shell/window.hpp"

namespace velmora::diagnostics {

void append_renderer_diagnostic(const shell::AppHandle& app, std::string_view window_label, std::string_view event,
                                core::Json details);

enum class WindowAction { Show, Hide, Minimize, Unminimize, Focus, Destroy, Close };

// "show", "hide", "minimize", "unminimize", "focus", "destroy", "close".
std::string_view window_action_name(WindowAction action);

// Records "window_action_requested", performs the action through the shell,
// records "window_action_completed" with its outcome, and returns that outcome
// unchanged. A close that the window's close-request handler declines counts
// as done: the request was made.
core::Result<void> record_window_action(const shell::AppHandle& app, const shell::Window& window,
                                        WindowAction action, std::string_view reason);

// Records a snapshot of the window (visible, minimized, focused, onScreen,
// position, size) under `event`; whatever the shell cannot tell is null.
void record_renderer_window_event(const shell::AppHandle& app, const shell::Window& window, std::string_view event,
                                  std::string_view reason);

// Keeps ASCII letters, digits, "_", "-", "." and ":", at most 160 of them.
std::string sanitize_diagnostic_token(std::string_view text);

}  // namespace velmora::diagnostics
