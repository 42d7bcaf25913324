#pragma once
// The tray on a Linux desktop: a StatusNotifierItem with its menu over
// com.canonical.dbusmenu, registered with the desktop's
// org.kde.StatusNotifierWatcher. Where no watcher runs there is no tray.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_services/desktop_bus.hpp"

namespace velmora::desktop_services {

struct TrayEntry {
  std::string id;     // handed to on_menu when the entry is chosen
  std::string label;
};

struct TrayDescription {
  std::string id;       // the item's Id
  std::string title;    // its Title and tooltip
  std::vector<TrayEntry> menu;
  // The icon as RGBA bytes, row by row; may be empty.
  int icon_width = 0;
  int icon_height = 0;
  std::vector<std::uint8_t> icon_rgba;
};

// Called on the bus thread; hand the work to the event loop from there.
struct TrayHandlers {
  std::function<void(std::string_view entry_id)> on_menu;
  std::function<void()> on_activate;  // the primary (left) click
  // Once: whether a watcher took the item, with the reason when not.
  std::function<void(bool shown, std::string_view why)> on_registered;
};

class StatusNotifier;

// Exports the item and registers it without waiting; the tray stays as long
// as the returned object (and the bus) lives.
std::shared_ptr<StatusNotifier> show_status_notifier(std::shared_ptr<DesktopBus> bus, TrayDescription tray,
                                                     TrayHandlers handlers);

}  // namespace velmora::desktop_services
