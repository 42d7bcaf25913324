#pragma once
// Global shortcuts on an X11 display: each registered combination is a key
// grab of the GTK module on the root window (NativeWindows::grab_key).
#include <functional>
#include <memory>

#include "gtk_desktop/gtk_desktop.hpp"
#include "platform/global_shortcut.hpp"

namespace velmora::gtk_desktop {

// A grabbed combination was pressed (true) or released; called on the GTK
// thread, so it must not wait for anything.
using KeyGrabShortcutListener = std::function<void(const platform::Accelerator& accelerator, bool pressed)>;

// The registrar over `gtk`'s key grabs; null when its display has none
// (Wayland). It takes over the display's key-grab listener.
std::shared_ptr<platform::GlobalShortcutRegistrar> make_key_grab_shortcuts(std::shared_ptr<GtkDesktop> gtk,
                                                                           KeyGrabShortcutListener listener);

}  // namespace velmora::gtk_desktop
