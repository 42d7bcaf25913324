#pragma once
// The tray build_tray made, shown on the Linux desktop as a status-notifier
// item: its menu's choices and the icon's click come back to the tray's
// handlers on the event loop, never on the bus thread that hears them.
#include <memory>

#include "desktop_services/desktop_bus.hpp"
#include "desktop_services/status_notifier.hpp"
#include "shell/app_handle.hpp"

namespace velmora::windows {

// The item, shown as long as it (and `bus`) lives; null when build_tray made
// no tray.
std::shared_ptr<desktop_services::StatusNotifier> show_tray_on_desktop(
    const shell::AppHandle& app, std::shared_ptr<desktop_services::DesktopBus> bus);

}  // namespace velmora::windows
