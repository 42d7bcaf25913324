#pragma once
// Watching the rendering processes behind a window's web view: when one fails
// or stops answering, the failure is kept in DiagnosticState and written to
// the renderer diagnostics log. Nothing is reloaded or recreated here.
//
// The setup installs it on the davore with install_process_failed_hook(app,
// "main"). (The hooks other subsystems run on their own web views are in
// platform/web_view_hooks.hpp.)
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "platform/web_view.hpp"
#include "shell/app_handle.hpp"

namespace velmora::windows {

// The label of a process-failed kind: 0 "browser_process_exited",
// 1 "renderer_process_exited", 2 "renderer_unresponsive", 3
// "frame_renderer_exited", 4 "utility_process_exited", 5
// "sandbox_helper_exited", 6 "gpu_process_exited"; anything else, or no
// kind, "other_process_failure".
std::string_view classify_process_failure(std::optional<std::int32_t> kind);

// {"kind", "reason", "exitCode", "classification"}, unknown values as null.
core::Json process_failure_details(std::optional<std::int32_t> kind, std::optional<std::int32_t> reason,
                                   std::optional<std::int32_t> exit_code);

// The process-failed handler of the web view of window `label`: records the
// failure in DiagnosticState, appends "webview_process_failed" for the label,
// then a "process_failed_window_state" snapshot of the window when it still
// exists. Never fails. Runs on the event loop.
void handle_webview_process_failed(const shell::AppHandle& app, const std::string& label,
                                   const platform::ProcessFailedArgs* args);

// Adds handle_webview_process_failed to the controller's core web view and
// appends "process_failed_hook_attached" ({}), or "process_failed_hook_error"
// ({"stage": "add_handler"}) when there is no core web view or the handler
// cannot be added. Runs on the event loop with the window's controller.
void attach_process_failed_hook(const shell::AppHandle& app, const std::string& label,
                                platform::WebViewController& controller);

// Asks the shell to run attach_process_failed_hook on the web view of window
// `label`; when the request cannot be handed over, appends
// "process_failed_hook_error" ({"stage": "dispatch"}) instead.
void install_process_failed_hook(const shell::AppHandle& app, const std::string& label);

}  // namespace velmora::windows
