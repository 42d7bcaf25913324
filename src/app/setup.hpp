#pragma once
// What the application does once, when the event loop has started and the
// declared windows exist (the davore "main" still hidden, the snip window):
// it wires the background services around the windows in one fixed order.
// Every step reports its own failure (standard error or the diagnostics log)
// and lets the sequence go on; only the tray's menu can fail the setup.
#include <string_view>

#include "core/result.hpp"
#include "shell/app_handle.hpp"

namespace velmora::app {

// Found beside the executable after an installation; its content is never read.
inline constexpr std::string_view kPostInstallMarkerName = ".velmora-post-install";

// The setup hook. Runs on the event loop, once per run.
core::Result<void> setup_app(const shell::AppHandle& app);

// Sets the post-install hold when the marker lies beside the executable
// (deleting the marker), and the start-up close lock. The Rhino beta build
// has no hold.
void arm_startup_holds(const shell::AppHandle& app, bool rhino_beta);

}  // namespace velmora::app
