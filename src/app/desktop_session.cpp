/*
 * Connects the running application to the services of its desktop session and keeps that
 * connection alive as a managed state. Dialogs and shortcuts each come from the display's own
 * state if the run put one in, otherwise from an implementation built on the session bus. The tray
 * comes later and reuses the stored bus, so it appears only once the session has been connected.
 */
#include "app/desktop_session.hpp"

#include "desktop_services/desktop_bus.hpp"
#include "desktop_services/desktop_dialogs.hpp"
#include "desktop_services/portal_shortcuts.hpp"
#include "desktop_services/status_notifier.hpp"
#include "platform/system_services.hpp"
#include "plugins/global_shortcut_channels.hpp"
#include "shell/runtime.hpp"
#include "windows/desktop_tray.hpp"

namespace velmora::app {
namespace {

// Keeps the bus and the tray as long as the application runs.
struct DesktopSession {
  std::shared_ptr<desktop_services::DesktopBus> bus;
  std::shared_ptr<desktop_services::StatusNotifier> tray;
};

}  // namespace

std::function<void(const platform::Accelerator& accelerator, bool pressed)> shortcut_listener(
    const shell::AppHandle& app) {
  // The closure holds its own copy of the handle and only posts, so the calling thread never runs
  // the delivery itself.
  return [app](const platform::Accelerator& accelerator, bool pressed) {
    (void)app.runtime().post([app, accelerator, pressed] { plugins::deliver_global_shortcut(app, accelerator, pressed); });
  };
}

void connect_desktop_session(const shell::AppHandle& app) {
  auto& services = app.services();
  const platform::EnvLookup environment = services.environment();
  auto bus = desktop_services::connect_session_bus(environment);
  if (const auto* display = app.try_state<DisplayDialogs>()) {
    services.set_dialogs(display->dialogs);
  } else {
    services.set_dialogs(desktop_services::make_desktop_dialogs(app.process_tree(), bus, environment));
  }
  if (const auto* display = app.try_state<DisplayShortcuts>()) {
    services.set_shortcuts(display->shortcuts);
  } else {
    // Shortcuts are checked on the event loop: the desktop's consent is
    // waited for a minute at most there.
    desktop_services::DesktopLimits shortcut_limits;
    shortcut_limits.answer = std::chrono::minutes(1);
    // The registrar in place so far is read as an argument before the new one replaces it, so the
    // portal's registrar is built with the earlier one at hand.
    services.set_shortcuts(
        desktop_services::make_portal_shortcuts(bus, shortcut_limits, services.shortcuts(), shortcut_listener(app)));
  }
  (void)app.manage(std::make_unique<DesktopSession>(DesktopSession{std::move(bus), nullptr}));
}

void show_desktop_tray(const shell::AppHandle& app) {
  auto session = app.try_state<DesktopSession>();
  // The bus may be null, in which case no tray is shown.
  if (!session || !session->bus) return;
  session->tray = windows::show_tray_on_desktop(app, session->bus);
}

}  // namespace velmora::app
