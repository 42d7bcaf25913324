/*
 * Builds one JSON record per diagnostic event and hands it to the renderer log as a line.
 * append_renderer_diagnostic joins the caller's event and details with a snapshot of the shared
 * health, the process id, the time and the package version. The snapshot takes the health lock
 * itself, so callers must have released it. Logging is best effort: a record that can't be placed
 * or written is dropped without telling the caller.
 */
#include "diagnostics/renderer_diagnostics.hpp"

#include <unistd.h>

#include <chrono>

#include "context/application_context.hpp"
#include "core/clock.hpp"
#include "core/json/write.hpp"
#include "shell/runtime.hpp"
#include "diagnostics/diagnostic_state.hpp"
#include "shell/app_data_dir.hpp"
#include "diagnostics/renderer_log.hpp"

namespace velmora::diagnostics {
namespace {

constexpr std::size_t kTokenMaxChars = 160;

core::Json optional_number(const std::optional<std::int32_t>& value) {
  return value ? core::Json(*value) : core::Json(nullptr);
}

// What the state says about the page's renderer, most serious first.
std::string_view renderer_status(const RendererHealth& health) {
  // A failure reported without a kind is passed over, and the status then rests on the stall flag
  // and the heartbeats.
  if (health.last_process_failure && health.last_process_failure->kind) {
    const std::int32_t kind = *health.last_process_failure->kind;
    // Later heartbeats don't lift this status; it lasts until last_process_failure is cleared or
    // replaced.
    if (kind == 0 || kind == 1) return "renderer_or_browser_exited";
    // An unresponsive renderer that reported again since has recovered.
    const bool heard_since = health.last_heartbeat_at &&
                             *health.last_heartbeat_at > health.last_process_failure->recorded_at;
    // With a failure of kind 2 at 10 s and a heartbeat at 12 s this is skipped, and the result is
    // "heartbeat_observed" unless a stall is suspected.
    if (kind == 2 && !heard_since) return "renderer_unresponsive";
  }
  if (health.stall_suspected) return "suspected_renderer_stall";
  if (health.last_heartbeat_at) return "heartbeat_observed";
  return "awaiting_renderer";
}

// Returns null when the state is not registered or its lock gives no access; the record is still
// written, with a null context.
core::Json snapshot(const shell::AppHandle& app) {
  DiagnosticState* state = app.try_state<DiagnosticState>();
  if (!state) return nullptr;
  // Held until the return, so all values in the context come from the same moment.
  auto health = state->health.lock();
  if (!health) return nullptr;
  const core::Clock& clock = app.runtime().clock();

  core::Json failure = nullptr;
  if (const auto& last = (*health)->last_process_failure) {
    const auto age = clock.now_monotonic() - last->recorded_at;
    const auto age_ms = std::chrono::duration_cast<std::chrono::milliseconds>(age).count();
    failure = {{"ageMs", age_ms > 0 ? age_ms : 0},
               {"exitCode", optional_number(last->exit_code)},
               {"kind", optional_number(last->kind)},
               {"reason", optional_number(last->reason)}};
  }
  core::Json zoom_age = nullptr;
  if (const auto zoomed = (*health)->last_zoom_at) {
    const std::int64_t now = clock.now_unix_millis();
    const auto now_ms = static_cast<std::uint64_t>(now > 0 ? now : 0);
    // An accepted zoom time may lie slightly ahead of the clock, and the unsigned subtraction
    // would then wrap. At 1000000 a zoom at 998500 gives 1500, and one at 1003000 gives 0.
    zoom_age = now_ms > *zoomed ? now_ms - *zoomed : 0;
  }
  core::Json workflow_run_id = nullptr;
  // The last id of the current list wins; the remembered id is used only when the newest sample
  // named no runs.
  if (!(*health)->workflow_run_ids.empty()) {
    workflow_run_id = (*health)->workflow_run_ids.back();
  } else if ((*health)->last_workflow_run_id) {
    workflow_run_id = *(*health)->last_workflow_run_id;
  }
  return {{"lastProcessFailure", std::move(failure)},
          {"lastZoomAt", (*health)->last_zoom_at ? core::Json(*(*health)->last_zoom_at) : core::Json(nullptr)},
          {"rendererStatus", renderer_status(**health)},
          {"workflowRunId", std::move(workflow_run_id)},
          {"workflowRunIds", (*health)->workflow_run_ids},
          {"zoomAgeMs", std::move(zoom_age)},
          {"zoomLayerPromotion", (*health)->zoom_layer_promotion}};
}

// RFC 3339 in UTC with "+00:00"; the milliseconds only when there are some.
std::string record_time(std::int64_t unix_millis) {
  std::string text = core::format_rfc3339_utc_seconds(unix_millis);
  const std::int64_t millis = unix_millis > 0 ? unix_millis % 1000 : 0;
  if (millis != 0) {
    // Adding 1000 keeps the leading zeros: 7 becomes "1007", then "007", and ".007" goes in front
    // of the offset.
    std::string fraction = std::to_string(1000 + millis).substr(1);  // three digits
    text.insert(text.size() - std::string_view("+00:00").size(), "." + fraction);
  }
  return text;
}

}  // namespace

// Characters outside the allowed set are removed, not replaced: "run 42/b" becomes "run42b".
// Different texts can thus end up equal, and the result can be empty.
std::string sanitize_diagnostic_token(std::string_view text) {
  std::string kept;
  for (const char c : text) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                         c == '-' || c == '.' || c == ':';
    if (!allowed) continue;
    kept += c;
    // The limit counts kept characters, so removed ones don't use it up.
    if (kept.size() == kTokenMaxChars) break;
  }
  return kept;
}

void append_renderer_diagnostic(const shell::AppHandle& app, std::string_view window_label, std::string_view event,
                                core::Json details) {
  core::Json context = snapshot(app);
  const core::Json record = {{"context", std::move(context)},
                             {"details", std::move(details)},
                             {"event", event},
                             {"hostPid", static_cast<std::int64_t>(::getpid())},
                             {"time", record_time(app.runtime().clock().now_unix_millis())},
                             {"version", app.context().package.version.to_string()},
                             {"windowLabel", sanitize_diagnostic_token(window_label)}};
  // Without a data folder there is nowhere to write, so the record is dropped.
  auto folder = shell::local_data_folder(app);
  if (!folder) return;
  std::string line;
  try {
    line = core::write_json(record, core::JsonStyle::Compact, core::KeyOrder::Ascending);
  } catch (...) {
    return;  // a text that cannot be written as JSON drops the record
  }
  (void)append_renderer_log_line(*folder / "logs", line);
}

}  // namespace velmora::diagnostics
