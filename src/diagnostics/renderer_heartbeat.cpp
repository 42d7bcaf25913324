/*
 * Runs as a chain of one-shot timers: each cycle reads the main window's native state, has
 * observe() compare it with the health record in DiagnosticState, and logs what came back. Under
 * the lock observe() updates the window state and the stall flag, but only reads the page's
 * heartbeat time and visibility. The chain lasts as long as each cycle arms the next one.
 */
#include "diagnostics/renderer_heartbeat.hpp"

#include <optional>

#include "shell/desktop.hpp"
#include "shell/runtime.hpp"
#include "diagnostics/diagnostic_state.hpp"
#include "diagnostics/renderer_diagnostics.hpp"

namespace velmora::diagnostics {
namespace {

using Instant = std::chrono::steady_clock::time_point;

struct Observation {
  bool changed = false;
  std::optional<std::int64_t> stall_gap_ms;
};

bool at_least(Instant since, Instant now, std::chrono::seconds span) {
  return std::chrono::duration_cast<std::chrono::seconds>(now - since) >= span;
}

// Updates the state with what was seen; nothing when its lock is unusable.
std::optional<Observation> observe(DiagnosticState& state, NativeWindowState seen, Instant now) {
  auto health = state.health.lock();
  if (!health) return std::nullopt;
  RendererHealth& h = **health;
  Observation observation;
  // With no earlier state the first look counts as a change, so the log starts with a known
  // visibility.
  if (!h.last_native_state || h.last_native_state->visible != seen.visible ||
      h.last_native_state->minimized != seen.minimized) {
    h.last_native_state = seen;
    // Coming back on screen restarts this clock, so a restored window gets a full 30 seconds
    // before an old heartbeat can count against it.
    h.visible_since = seen.visible && !seen.minimized ? std::optional<Instant>(now) : std::nullopt;
    observation.changed = true;
  }
  // A page that has never sent a heartbeat is not suspected. On screen for 40 s with the last
  // heartbeat 31.2 s ago, the gap is 31200 ms.
  if (seen.visible && !seen.minimized && h.page_visible && !h.stall_suspected && h.visible_since &&
      at_least(*h.visible_since, now, kStallSilence) && h.last_heartbeat_at &&
      at_least(*h.last_heartbeat_at, now, kStallSilence)) {
    // Nothing here clears this flag; while it is set the condition above stays false.
    h.stall_suspected = true;
    observation.stall_gap_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - *h.last_heartbeat_at).count();
  }
  return observation;
}

void heartbeat_cycle(const shell::AppHandle& app) {
  const auto main = app.desktop().window("main");
  if (!main) {
    append_renderer_diagnostic(app, "main", "window_missing", {{"reason", "native_monitor"}});
    // Returning before the timer is armed is what ends the monitor.
    return;
  }
  // A failed query reads as false, so a window whose visibility is unknown counts as hidden and
  // raises no stall.
  const NativeWindowState seen{main->is_visible().value_or(false), main->is_minimized().value_or(false)};
  std::optional<Observation> observation;
  if (auto* state = app.try_state<DiagnosticState>()) {
    observation = observe(*state, seen, app.runtime().clock().now_monotonic());
  }
  // The state's lock is released before anything is written.
  if (observation && observation->changed) {
    append_renderer_diagnostic(app, "main", "native_visibility",
                               {{"minimized", seen.minimized}, {"reason", "observed_native_state"}, {"visible", seen.visible}});
  }
  if (observation && observation->stall_gap_ms) {
    append_renderer_diagnostic(app, "main", "heartbeat_gap",
                               {{"classification", "suspected_renderer_stall"},
                                {"gapMs", *observation->stall_gap_ms},
                                {"minimized", seen.minimized},
                                {"visible", seen.visible}});
  }
  app.runtime().after(kHeartbeatInterval, [app] { heartbeat_cycle(app); });
}

}  // namespace

void start_renderer_heartbeat(const shell::AppHandle& app) {
  app.runtime().after(kHeartbeatInterval, [app] { heartbeat_cycle(app); });
}

}  // namespace velmora::diagnostics
