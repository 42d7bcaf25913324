#pragma once
// The GTK desktop's window system (gtk_window_system.cpp): the desktop's
// model kept in step with the real windows of NativeWindows.
#include <functional>
#include <memory>
#include <string>

#include "gtk_desktop/native_windows.hpp"
#include "shell/virtual_desktop.hpp"

namespace velmora::gtk_desktop {

struct GtkWindowSystemParts {
  std::unique_ptr<shell::VirtualDesktop> system;
  // Where the display's events of its windows go (called on the GTK thread).
  std::function<void(const std::string& label, const NativeWindowEvent& event)> native_events;
};

// `window_created` and `window_destroyed` hear of each window as it comes
// and goes (on the event loop).
GtkWindowSystemParts make_gtk_window_system(NativeWindows& native,
                                            std::function<void(const std::string&)> window_created,
                                            std::function<void(const std::string&)> window_destroyed);

}  // namespace velmora::gtk_desktop
