#pragma once
// The page's part in the renderer diagnostics: its samples
// (record_renderer_diagnostic) and the show / hide / minimise of its own
// window through record_window_action, so these appear in the log with their
// outcome.
#include "commands/command_registry.hpp"
#include "core/result.hpp"
#include "diagnostics/renderer_sample.hpp"
#include "shell/app_handle.hpp"
#include "shell/window.hpp"

namespace velmora::diagnostics {

// Only samples of the davore count; others are accepted and ignored. Updates
// DiagnosticState, then writes a "heartbeat_recovered" record after a
// suspected stall and the sample itself (heartbeats without long tasks at
// most once in 30 seconds after the last written sample).
void record_renderer_diagnostic(const shell::AppHandle& app, const shell::Window& window,
                                const RendererSample& sample);

core::Result<void> bind_diagnostic_commands(commands::CommandRegistry& registry);

}  // namespace velmora::diagnostics
