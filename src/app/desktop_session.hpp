#pragma once
// The Linux desktop's own services for the running application: the file
// dialogs, the tray and global shortcuts over the session bus.
#include "shell/app_handle.hpp"

namespace velmora::app {

// Puts the desktop's dialogs and shortcut registrar into the application's
// system services; called once the application is built, before the bridge
// serves its first command.
void connect_desktop_session(const shell::AppHandle& app);

// Shows the tray that build_tray made (if any) through the desktop's
// status-notifier watcher; nothing when no watcher runs.
void show_desktop_tray(const shell::AppHandle& app);

}  // namespace velmora::app
