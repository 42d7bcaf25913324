/*
 * Copies the tray icon held in the shell state into a description for the status notifier, and
 * wires the notifier's callbacks to the tray handlers through tasks posted to the runtime.
 */
#include "windows/desktop_tray.hpp"

#include <optional>
#include <string>

#include "context/application_context.hpp"
#include "shell/runtime.hpp"
#include "windows/app_shell_state.hpp"
#include "windows/tray_menu.hpp"

namespace velmora::windows {

std::shared_ptr<desktop_services::StatusNotifier> show_tray_on_desktop(
    const shell::AppHandle& app, std::shared_ptr<desktop_services::DesktopBus> bus) {
  std::optional<TrayIcon> built;
  // `built` is a copy and slot ends with this statement, so the code below does not hold on to the
  // shared tray.
  if (auto slot = app_shell(app).tray.lock()) built = **slot;
  if (!built) return nullptr;
  desktop_services::TrayDescription tray;
  tray.id = built->id;
  tray.title = built->tooltip;
  for (const TrayMenuItem& item : built->menu) tray.menu.push_back({item.id, item.text});
  if (const auto& icon = app.context().default_window_icon) {
    tray.icon_width = static_cast<int>(icon->width);
    tray.icon_height = static_cast<int>(icon->height);
    tray.icon_rgba = icon->rgba;
  }
  // The menu id is copied into a string because the view need not outlive the callback, while the
  // posted task runs later.
  return desktop_services::show_status_notifier(
      std::move(bus), std::move(tray),
      {.on_menu =
           [app](std::string_view id) {
             (void)app.runtime().post([app, id = std::string(id)] { handle_tray_menu_event(app, id); });
           },
       .on_activate =
           [app] {
             (void)app.runtime().post([app] {
               handle_tray_icon_event(app, {TrayIconEventKind::Click, TrayMouseButton::Left, TrayButtonState::Up});
             });
           },
       // A tray the desktop does not take is no tray, and nothing to tell.
       .on_registered = {}});
}

}  // namespace velmora::windows
