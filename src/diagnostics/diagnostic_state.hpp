#pragma once
// The renderer health state shared by the diagnostics log, the heartbeat
// monitor and the web-view failure hook. Registered first at start-up; all
// fields sit behind one lock, which is never held while the log file is written.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/poisoned_mutex.hpp"

namespace velmora::diagnostics {

// One failure of the page's rendering process, as far as it was reported.
struct ProcessFailure {
  std::optional<std::int32_t> kind;
  std::optional<std::int32_t> reason;
  std::optional<std::int32_t> exit_code;
  std::chrono::steady_clock::time_point recorded_at;
};

struct NativeWindowState {
  bool visible = false;
  bool minimized = false;
};

struct RendererHealth {
  std::optional<std::uint64_t> last_zoom_at;  // Unix milliseconds, as the page reported
  std::vector<std::string> workflow_run_ids;
  std::optional<std::string> last_workflow_run_id;
  std::optional<ProcessFailure> last_process_failure;
  std::optional<std::chrono::steady_clock::time_point> last_heartbeat_at;
  std::optional<std::chrono::steady_clock::time_point> last_logged_sample_at;
  std::optional<std::chrono::steady_clock::time_point> visible_since;
  std::optional<NativeWindowState> last_native_state;
  bool page_visible = false;
  bool stall_suspected = false;
  bool zoom_layer_promotion = false;
};

struct DiagnosticState {
  core::Poisonable<RendererHealth> health;
};

}  // namespace velmora::diagnostics
