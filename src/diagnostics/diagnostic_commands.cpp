/*
 * Turns the page's samples into updates of the shared renderer health and into log records, and
 * binds the page's show, hide and minimize requests. A sample passes through update_health under
 * the state's lock, and the returned SampleOutcome tells record_renderer_diagnostic what to
 * append. The lock is released before appending, because append_renderer_diagnostic takes it again
 * for its context snapshot. The records therefore show the health as it stands after the sample,
 * not before it.
 */
#include "diagnostics/diagnostic_commands.hpp"

#include <array>
#include <chrono>
#include <cstdint>

#include "commands/bind.hpp"
#include "core/clock.hpp"
#include "diagnostics/diagnostic_state.hpp"
#include "diagnostics/renderer_diagnostics.hpp"
#include "shell/runtime.hpp"

namespace velmora::diagnostics {
namespace {

constexpr std::string_view kMainLabel = "main";
// Ids past this count are dropped from the end: of 20 reported ids the first 16 stay, and the 16th
// becomes last_workflow_run_id.
constexpr std::size_t kMaxWorkflowRunIds = 16;
// A zoom time further ahead of our clock than this is not believed.
constexpr std::uint64_t kZoomClockSkewMs = 5'000;
constexpr std::chrono::seconds kHeartbeatHoldBack{30};

core::Json optional_json(const auto& value) { return value ? core::Json(*value) : core::Json(nullptr); }

// An error name outside the fixed list is written as null, so free text from the page does not
// reach the log through this field.
core::Json sample_details(const RendererSample& sample) {
  core::Json error_name = nullptr;
  if (sample.error_name && is_reported_error_name(*sample.error_name)) error_name = *sample.error_name;
  return {{"column", optional_json(sample.column)},
          {"errorName", std::move(error_name)},
          {"line", optional_json(sample.line)},
          {"longTaskCount", optional_json(sample.long_task_count)},
          {"longTaskTotalMs", optional_json(sample.long_task_total_ms)},
          {"longestTaskMs", optional_json(sample.longest_task_ms)},
          {"pageVisible", sample.page_visible}};
}

// The defaults describe a sample that is written with no recovery record, which is also the result
// when the health state can't be used.
struct SampleOutcome {
  bool write = true;
  std::optional<std::int64_t> recovered_gap_ms;
};

// Steps under the state lock; appending happens after it is released.
SampleOutcome update_health(RendererHealth& health, const RendererSample& sample,
                            std::chrono::steady_clock::time_point now, std::int64_t now_unix_ms) {
  SampleOutcome outcome;
  // Without this reset an exit recorded earlier would keep renderer_status at
  // "renderer_or_browser_exited", however many heartbeats follow.
  if (sample.event == SampleKind::RendererReady) health.last_process_failure.reset();
  if (health.stall_suspected) {
    health.stall_suspected = false;
    // Must run before last_heartbeat_at is overwritten below. With the last sample at 10 s and
    // this one at 55 s the gap is 45000 ms; with no earlier sample the flag is cleared and no gap
    // is reported.
    if (health.last_heartbeat_at) {
      outcome.recovered_gap_ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(now - *health.last_heartbeat_at).count();
    }
  }
  // Samples of every kind count as a sign of life, not just heartbeats.
  health.last_heartbeat_at = now;

  // The list mirrors the newest sample, so a sample without ids empties it, while
  // last_workflow_run_id keeps the earlier value.
  health.workflow_run_ids.clear();
  for (const std::string& id : sample.workflow_run_ids) {
    if (health.workflow_run_ids.size() == kMaxWorkflowRunIds) break;
    health.workflow_run_ids.push_back(sanitize_diagnostic_token(id));
  }
  if (!health.workflow_run_ids.empty()) health.last_workflow_run_id = health.workflow_run_ids.back();

  // A negative clock value becomes 0; cast directly to unsigned it would turn huge and let any
  // zoom time pass the check below.
  const std::uint64_t now_ms = now_unix_ms > 0 ? static_cast<std::uint64_t>(now_unix_ms) : 0;
  health.last_zoom_at.reset();
  // At a clock of 1000000 a zoom time of 1005000 is kept, while 1005001 leaves the field empty.
  if (sample.last_zoom_at && *sample.last_zoom_at <= now_ms + kZoomClockSkewMs) {
    health.last_zoom_at = sample.last_zoom_at;
  }
  health.page_visible = sample.page_visible;
  health.zoom_layer_promotion = sample.zoom_layer_promotion;

  const bool reports_long_tasks = sample.long_task_count.value_or(0) != 0;
  // After a sample written at 0 s, a plain heartbeat at 29 s is held back and one at 30 s is
  // written. The first sample is written whatever its kind, as there is no earlier time to compare
  // with.
  if (sample.event == SampleKind::Heartbeat && !reports_long_tasks && health.last_logged_sample_at &&
      now - *health.last_logged_sample_at < kHeartbeatHoldBack) {
    outcome.write = false;
  }
  // Held-back heartbeats don't move this time; otherwise frequent heartbeats would keep postponing
  // the next written one.
  if (outcome.write) health.last_logged_sample_at = now;
  return outcome;
}

core::Result<void> window_action(const shell::AppHandle& app, const shell::Window& window, WindowAction action,
                                 std::string_view reason) {
  return record_window_action(app, window, action, reason);
}

}  // namespace

// Visibility is answered before the table lookup, so its record name does not depend on the name
// in the table. A value without a table entry falls back to "heartbeat".
std::string_view sample_record_kind(SampleKind kind) {
  if (kind == SampleKind::Visibility) return "page_visibility";
  for (const auto& variant : core::JsonEnum<SampleKind>::variants) {
    if (variant.value == kind) return variant.name;
  }
  return "heartbeat";
}

// The match is exact and case-sensitive: "TypeError" passes, "typeerror" does not.
bool is_reported_error_name(std::string_view name) {
  constexpr std::array<std::string_view, 12> kNames = {
      "Error",         "URIError",      "TypeError",     "EvalError",      "RangeError",     "AbortError",
      "OtherError",    "SyntaxError",   "SecurityError", "ReferenceError", "AggregateError", "InvalidStateError"};
  for (const std::string_view known : kNames) {
    if (known == name) return true;
  }
  return false;
}

void record_renderer_diagnostic(const shell::AppHandle& app, const shell::Window& window,
                                const RendererSample& sample) {
  if (window.label() != kMainLabel) return;
  const core::Clock& clock = app.runtime().clock();
  const auto now = clock.now_monotonic();

  SampleOutcome outcome;  // an unusable state still writes the sample
  if (DiagnosticState* state = app.try_state<DiagnosticState>()) {
    if (auto health = state->health.lock()) outcome = update_health(**health, sample, now, clock.now_unix_millis());
  }
  // Written ahead of the sample so the log shows the gap first, and written even when the
  // heartbeat that ended the stall is itself held back.
  if (outcome.recovered_gap_ms) {
    append_renderer_diagnostic(app, kMainLabel, "heartbeat_recovered", {{"gapMs", *outcome.recovered_gap_ms}});
  }
  if (outcome.write) append_renderer_diagnostic(app, kMainLabel, sample_record_kind(sample.event), sample_details(sample));
}

core::Result<void> bind_diagnostic_commands(commands::CommandRegistry& registry) {
  using commands::bind;
  using commands::CommandId;
  // The braced list is built in full before the loop starts, so all four binds are attempted even
  // if an early one fails; the first failure in list order is returned.
  for (const core::Result<void>& bound : {
           bind<CommandId::record_renderer_diagnostic>(registry, record_renderer_diagnostic, "sample"),
           bind<CommandId::diagnostic_show_window>(
               registry, [](const shell::AppHandle& app, const shell::Window& window) {
                 // Action and reason are fixed here, so the page chooses only which command to
                 // call.
                 return window_action(app, window, WindowAction::Show, "frontend_show_control");
               }),
           bind<CommandId::diagnostic_hide_window>(
               registry, [](const shell::AppHandle& app, const shell::Window& window) {
                 return window_action(app, window, WindowAction::Hide, "frontend_hide_control");
               }),
           bind<CommandId::diagnostic_minimize_window>(
               registry, [](const shell::AppHandle& app, const shell::Window& window) {
                 return window_action(app, window, WindowAction::Minimize, "frontend_minimize_control");
               }),
       }) {
    if (!bound) return bound;
  }
  return {};
}

}  // namespace velmora::diagnostics
