#pragma once
// The Linux desktop's own services for the running application: the file
// dialogs, the tray and global shortcuts over the session bus.
#include <functional>
#include <memory>

#include "platform/dialogs.hpp"
#include "platform/global_shortcut.hpp"
#include "shell/app_handle.hpp"

namespace velmora::app {

// A managed state the run puts in before start-up when its windows are on a
// display: the display's own dialogs, used instead of the portal's.
struct DisplayDialogs {
  std::shared_ptr<platform::Dialogs> dialogs;
};

// A managed state the run puts in before start-up when its display grabs
// keys (X11): global shortcuts are registered there instead of through the
// portal.
struct DisplayShortcuts {
  std::shared_ptr<platform::GlobalShortcutRegistrar> shortcuts;
};

// Where presses and releases of registered shortcuts go: the pages'
// handlers, on the event loop. May be called on any thread.
std::function<void(const platform::Accelerator& accelerator, bool pressed)> shortcut_listener(
    const shell::AppHandle& app);

// Puts the desktop's dialogs and shortcut registrar into the application's
// system services; called once the application is built, before the bridge
// serves its first command.
void connect_desktop_session(const shell::AppHandle& app);

// Shows the tray that build_tray made (if any) through the desktop's
// status-notifier watcher; nothing when no watcher runs.
void show_desktop_tray(const shell::AppHandle& app);

}  // namespace velmora::app
