#pragma once
// Global shortcuts through the desktop portal's GlobalShortcuts interface:
// each registered combination gets a session of its own holding one bound
// shortcut, so that releasing it is closing that session. Where the desktop
// offers no such portal (or there is no session bus) the fallback registrar
// serves instead.
#include <functional>
#include <memory>
#include <string>

#include "desktop_services/desktop_bus.hpp"
#include "platform/global_shortcut.hpp"

namespace velmora::desktop_services {

// A bound combination was pressed (true) or released (false); called on the bus thread.
using ShortcutListener = std::function<void(const platform::Accelerator& accelerator, bool pressed)>;

// `limits` bound each registration (it may wait for the user's consent).
std::shared_ptr<platform::GlobalShortcutRegistrar> make_portal_shortcuts(
    std::shared_ptr<DesktopBus> bus, DesktopLimits limits, std::shared_ptr<platform::GlobalShortcutRegistrar> fallback,
    ShortcutListener listener);

// The combination in the portal's trigger syntax ("ALT+g", "CTRL+SHIFT+F1", "LOGO+grave").
std::string portal_trigger(const platform::Accelerator& accelerator);

}  // namespace velmora::desktop_services
