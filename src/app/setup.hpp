#pragma once
// What the application does once, when the event loop has started and the
// declared windows exist (the davore "main" still hidden, the snip window):
// it wires the background services around the windows in one fixed order.
// Every step reports its own failure (standard error or the diagnostics log)
// and lets the sequence go on; only the tray's menu can fail the setup.

#include "core/result.hpp"
#include "shell/app_handle.hpp"

namespace velmora::app {

// The setup hook. Runs on the event loop, once per run.
core::Result<void> setup_app(const shell::AppHandle& app);

// What the running application makes before its bridge serves the first
// call: the services a page's first command may need at once (the virtual
// drop manager, the desktop's dialogs), which the setup hook would make too
// late.
void prepare_before_serving(const shell::AppHandle& app);

}  // namespace velmora::app
