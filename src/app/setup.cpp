#include "app/setup.hpp"
#include "app/phone_upload.hpp"

#include <iostream>

#include "capture/snip_window.hpp"
#include "context/application_context.hpp"
#include "context/identifier.hpp"
#include "shell/desktop.hpp"
#include "sources/bridge_startup.hpp"
#include "diagnostics/main_window_observer.hpp"
#include "diagnostics/renderer_diagnostics.hpp"
#include "diagnostics/renderer_heartbeat.hpp"
#include "updates/update_cache_startup.hpp"
#include "windows/app_shell_state.hpp"
#include "windows/davore_reopen.hpp"
#include "windows/davore_window.hpp"
#include "windows/system_notifications.hpp"
#include "windows/tray_menu.hpp"
#include "windows/webview_hooks.hpp"
#include "windows/window_corners.hpp"

namespace velmora::app {
namespace {


void start_renderer_diagnostics(const shell::AppHandle& app, const shell::Window& main) {
  windows::install_process_failed_hook(app, std::string(windows::kDavoreWindowLabel));
  (void)diagnostics::register_main_window_observer(app, main);
  diagnostics::append_renderer_diagnostic(
      app, windows::kDavoreWindowLabel, "diagnostics_started",
      {{"logLimitBytes", diagnostics::kRendererLogLimitBytes}, {"fileCount", diagnostics::kRendererLogFileCount}});
}

// The window system's icon for the davore in the taskbar: the program's own.
core::Result<void> set_taskbar_icon(const shell::AppHandle& app, const shell::Window& main) {
  if (auto handle = main.native_handle(); !handle) return core::fail(std::move(handle.error()));
  const auto& icon = app.context().default_window_icon;
  if (!icon) return core::fail("the program has no icon");
  (void)main.set_icon(shell::PhysicalSize{icon->width, icon->height});  // its answer does not matter
  return {};
}

void dress_davore(const shell::AppHandle& app, const shell::Window& main) {
  (void)main.set_shadow(false);
  if (auto icon = set_taskbar_icon(app, main); !icon) {
    std::cerr << "main taskbar icon setup failed: " << icon.error() << "\n";
  }
  windows::install_window_corners(main);
  windows::apply_davore_window_mode(app, main);
}

// Native drag and drop on the davore. The drop targets themselves belong to
// the drag-and-drop service, which this build does not carry yet; what is
// here is the part that decides whether there is a window to register on.
void prepare_native_drop(const shell::AppHandle& app) {
  const auto main = app.desktop().window(windows::kDavoreWindowLabel);
  if (!main) {
    std::cerr << "native drop init failed: native drop: window not found: " << windows::kDavoreWindowLabel << "\n";
    return;
  }
  if (auto handle = main->native_handle(); !handle) {
    std::cerr << "native drop init failed: " << handle.error() << "\n";
  }
}

}  // namespace

core::Result<void> setup_app(const shell::AppHandle& app) {
  const bool rhino_beta = app.identifier() == context::identifier::rhino_beta;
  const auto main = app.desktop().window(windows::kDavoreWindowLabel);
  if (main) start_renderer_diagnostics(app, *main);
  diagnostics::start_renderer_heartbeat(app);
  updates::run_update_cache_startup(app);
  windows::arm_startup_holds(app, rhino_beta);
  if (!rhino_beta) sources::start_browser_extension_bridge(app);
  if (main) dress_davore(app, *main);
  if (windows::handle_notification_activation(app, windows::app_shell(app).integration.launch_arguments())) {
    windows::reopen_davore(app, "canvas_notification_startup");
  }
  windows::start_startup_davore_rescue(app);
  capture::prepare_snip_window(app);
  // The virtual-drop service starts here once the drag-and-drop subsystem exists.
  prepare_native_drop(app);
  if (!rhino_beta) start_phone_upload(app);
  return windows::build_tray(app, rhino_beta);
}

}  // namespace velmora::app
