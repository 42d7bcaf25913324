/*
 * Turns the failure of a web view's process into records that outlive it. The path starts with the
 * install call, which asks the desktop for the label's controller; the attach step adds a handler
 * to the core web view, and that handler runs for each reported failure. The details are built
 * once as JSON, with the readable label derived from the numeric kind. Hooking up is logged too,
 * whether it works or fails.
 */
#include "windows/webview_hooks.hpp"

#include "shell/app_options.hpp"
#include "shell/desktop.hpp"
#include "diagnostics/diagnostic_state.hpp"
#include "diagnostics/renderer_diagnostics.hpp"

namespace velmora::windows {
namespace {

// An unknown number becomes an explicit null, so a reason or exit code of 0 stays distinct from
// one that was not reported.
core::Json optional_number(std::optional<std::int32_t> value) { return value ? core::Json(*value) : core::Json(nullptr); }


}  // namespace

std::string_view classify_process_failure(std::optional<std::int32_t> kind) {
  // The position in the table is the kind, so the order must not change. Static storage keeps the
  // returned view valid after the call.
  static constexpr std::string_view labels[] = {"browser_process_exited", "renderer_process_exited",
                                                "renderer_unresponsive",  "frame_renderer_exited",
                                                "utility_process_exited", "sandbox_helper_exited",
                                                "gpu_process_exited"};
  // Must run before the indexing below. With seven labels, 6 gives "gpu_process_exited" while 7,
  // -1 and no value take the fallback. The size is cast to a signed type so that a negative kind
  // is not compared as a huge unsigned number.
  if (!kind || *kind < 0 || *kind >= static_cast<std::int32_t>(std::size(labels))) return "other_process_failure";
  return labels[*kind];
}

core::Json process_failure_details(std::optional<std::int32_t> kind, std::optional<std::int32_t> reason,
                                   std::optional<std::int32_t> exit_code) {
  return core::Json{{"kind", optional_number(kind)},
                    {"reason", optional_number(reason)},
                    {"exitCode", optional_number(exit_code)},
                    {"classification", classify_process_failure(kind)}};
}

void handle_webview_process_failed(const shell::AppHandle& app, const std::string& label,
                                   const platform::ProcessFailedArgs* args) {
  if (!args) return;
  const std::optional<std::int32_t> kind = args->kind;
  // Reason and exit code are read only when the arguments are marked as extended; otherwise both
  // are recorded as unknown.
  const std::optional<std::int32_t> reason = args->extended ? args->reason : std::nullopt;
  const std::optional<std::int32_t> exit_code = args->extended ? args->exit_code : std::nullopt;
  if (auto* state = app.try_state<diagnostics::DiagnosticState>()) {
    // The lock ends with this block, before the diagnostics below are written. Without the state
    // or the lock, the log entries are still appended.
    if (auto health = state->health.lock()) {
      (*health)->last_process_failure = diagnostics::ProcessFailure{kind, reason, exit_code, app.clock().now_monotonic()};
    }
  }
  diagnostics::append_renderer_diagnostic(app, label, "webview_process_failed",
                                      process_failure_details(kind, reason, exit_code));
  // Each window of ours carries one web view, under the window's own label.
  if (auto window = app.desktop().window(label)) {
    diagnostics::record_renderer_window_event(app, *window, "process_failed_window_state", "process_failed_callback");
  }
}

void attach_process_failed_hook(const shell::AppHandle& app, const std::string& label,
                                platform::WebViewController& controller) {
  auto web_view = controller.core_web_view();
  // The checks run left to right, so an error or an empty web view gives false without touching
  // the handler call. The handler holds its own copies of app and label, because it runs after
  // this function has returned.
  const bool attached =
      web_view && *web_view && (*web_view)->add_process_failed_handler([app, label](const platform::ProcessFailedArgs* args) {
        handle_webview_process_failed(app, label, args);
      });
  if (attached) {
    diagnostics::append_renderer_diagnostic(app, label, "process_failed_hook_attached", core::Json::object());
  } else {
    diagnostics::append_renderer_diagnostic(app, label, "process_failed_hook_error", core::Json{{"stage", "add_handler"}});
  }
}

void install_process_failed_hook(const shell::AppHandle& app, const std::string& label) {
  auto handed = app.desktop().with_webview(
      label, [&](platform::WebViewController& controller) { attach_process_failed_hook(app, label, controller); });
  // This covers the hand-over only; a failure inside the attach step is logged there under its own
  // stage.
  if (!handed) {
    diagnostics::append_renderer_diagnostic(app, label, "process_failed_hook_error", core::Json{{"stage", "dispatch"}});
  }
}

}  // namespace velmora::windows
