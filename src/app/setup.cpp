/*
 * Wires the services around the windows in two phases. What a page's first call may need is made
 * before the bridge serves; the rest follows in the setup hook, where order matters: diagnostics
 * come first, so that they cover the later steps, and the tray comes last. The main window may be
 * absent, and the steps that need it are then skipped. Slow disk cleaning is handed to the
 * blocking pool.
 */
#include "app/setup.hpp"
#include "app/desktop_session.hpp"
#include "net/phone_upload.hpp"

#include <iostream>

#include "capture/snip_window.hpp"
#include "context/identifier.hpp"
#include "knowledge/knowledge_file.hpp"
#include "knowledge/knowledge_import.hpp"
#include "shell/app_data_dir.hpp"
#include "shell/runtime.hpp"
#include "shell/desktop.hpp"
#include "sources/bridge_startup.hpp"
#include "diagnostics/main_window_observer.hpp"
#include "drop/native_drop.hpp"
#include "drop/virtual_drop_manager.hpp"
#include "diagnostics/renderer_diagnostics.hpp"
#include "diagnostics/renderer_heartbeat.hpp"
#include "storage/leftover_sweep.hpp"
#include "updates/update_cache_startup.hpp"
#include "windows/app_shell_state.hpp"
#include "windows/davore_chrome.hpp"
#include "windows/davore_reopen.hpp"
#include "windows/davore_window.hpp"
#include "windows/system_notifications.hpp"
#include "windows/tray_menu.hpp"
#include "windows/webview_hooks.hpp"

namespace velmora::app {
namespace {


// The process-failed hook and the observer are in place before the first log entry is written, and
// that entry records the log's own limits beside the event.
void start_renderer_diagnostics(const shell::AppHandle& app, const shell::Window& main) {
  windows::install_process_failed_hook(app, std::string(windows::kDavoreWindowLabel));
  (void)diagnostics::register_main_window_observer(app, main);
  diagnostics::append_renderer_diagnostic(
      app, windows::kDavoreWindowLabel, "diagnostics_started",
      {{"logLimitBytes", diagnostics::kRendererLogLimitBytes}, {"fileCount", diagnostics::kRendererLogFileCount}});
}

// What writers killed mid-write left in the data folder (see
// storage/leftover_sweep.hpp), removed on the blocking pool: the walk may
// cover a large library and must not hold the event loop.
void start_leftover_sweep(const shell::AppHandle& app) {
  auto root = shell::app_data_dir_strict(app);
  // Without a data folder there is nothing to sweep, and the start goes on.
  if (!root) return;
  (void)app.runtime().blocking().submit([root = *root] {
    // The task owns a copy of the root path, so it needs neither the handle nor this call's stack.
    // The byte count in the message covers the unfinished writes only, not the imports.
    const auto twins = storage::sweep_writer_twins(root);
    const auto staging = knowledge::sweep_import_staging(root / knowledge::kKnowledgeBaseFolder, storage::kLeftoverGrace);
    if (twins.removed > 0 || staging > 0) {
      std::cerr << "[start-up] removed " << twins.removed << " unfinished write(s) (" << twins.bytes << " bytes) and "
                << staging << " unfinished knowledge import(s)\n";
    }
  });
}

}  // namespace

void prepare_before_serving(const shell::AppHandle& app) {
  (void)drop::virtual_drop_manager(app);
  connect_desktop_session(app);
}

core::Result<void> setup_app(const shell::AppHandle& app) {
  // This identifier switches off the browser extension bridge and the phone upload; the hold and
  // tray steps receive the flag and run either way.
  const bool rhino_beta = app.identifier() == context::identifier::rhino_beta;
  const auto main = app.desktop().window(windows::kDavoreWindowLabel);
  if (main) start_renderer_diagnostics(app, *main);
  diagnostics::start_renderer_heartbeat(app);
  updates::run_update_cache_startup(app);
  start_leftover_sweep(app);
  windows::arm_startup_holds(app, rhino_beta);
  if (!rhino_beta) sources::start_browser_extension_bridge(app);
  if (main) windows::dress_davore(app, *main);
  // A launch that came from a notification brings the davore back at once.
  if (windows::handle_notification_activation(app, windows::app_shell(app).integration.launch_arguments())) {
    (void)windows::reopen_davore(app, "canvas_notification_startup");
  }
  windows::start_startup_davore_rescue(app);
  capture::prepare_snip_window(app);
  drop::start_native_drop(app);
  if (!rhino_beta) net::start_phone_upload(app);
  // The tray's result is the hook's result: an error here is what the caller gets, and the desktop
  // tray is shown only for a tray that was built.
  auto tray = windows::build_tray(app, rhino_beta);
  if (tray) show_desktop_tray(app);
  return tray;
}

}  // namespace velmora::app
