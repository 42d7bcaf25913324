#pragma once
// Inside the GTK module only: which of GDK's backends opens the display, and
// whether the desktop session is a Wayland one whatever GDK opened.
#include <string>

#include "gtk_desktop/native_windows.hpp"

namespace velmora::gtk_desktop {

// Before GTK starts, on the thread that will start it. Where the session
// has XWayland beside the Wayland compositor (DISPLAY and WAYLAND_DISPLAY
// both set), GDK's X11 backend is tried first and native Wayland only when
// the X server cannot be opened: the windows dock, snap, stay on top and
// are rescued by moves a Wayland compositor lets no client make. GTK's own
// GDK_BACKEND, when the user set it, decides alone.
void choose_display_backend();

// Whether the desktop session is Wayland: GDK opened Wayland itself, or X11
// through XWayland. The screen then comes from the desktop portal (an X
// root window shows only the X clients) and no program hears the
// desktop's keys. On the GTK thread, once GTK has opened its display.
bool wayland_session();

// On native Wayland the compositor places every window itself and tells no
// client where: a new position asked for is never carried out, and GTK's
// own answer (0,0) is not where the window is.
std::string wayland_placement_refused_text(NativeRect wanted, NativeRect now);
inline constexpr const char* kWaylandPositionUnknownText =
    "the Wayland compositor places the window itself and does not say where it is";
inline constexpr const char* kWaylandKeepAboveText =
    "Wayland lets no program keep its window above the others; the compositor decides the stacking";

}  // namespace velmora::gtk_desktop
