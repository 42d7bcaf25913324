// The display backend GDK opens. The reasons for preferring XWayland are in
// gtk_backend_module.hpp and WAYLAND.md beside this file.
#include "gtk_desktop/gtk_backend_module.hpp"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <cstdlib>

namespace velmora::gtk_desktop {
namespace {

// A variable set to the empty string counts as unset, so DISPLAY="" does not pass for an X server.
bool set_in_environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

void choose_display_backend() {
  if (set_in_environment("GDK_BACKEND")) return;
  // With only one of the two set there is nothing to prefer, and GDK keeps its own order.
  if (set_in_environment("DISPLAY") && set_in_environment("WAYLAND_DISPLAY")) {
    gdk_set_allowed_backends("x11,wayland");
  }
}

bool wayland_session() {
#ifdef GDK_WINDOWING_WAYLAND
  if (GdkDisplay* display = gdk_display_get_default(); display && GDK_IS_WAYLAND_DISPLAY(display)) return true;
#endif
  // Reached when GDK opened X11: under XWayland the display is not a Wayland one, but the
  // session's variable still tells.
  return set_in_environment("WAYLAND_DISPLAY");
}

// Only the size of `now` is reported, since its position means nothing here: wanted 10,20 800x600
// against 640x480 ends in "(it is 640x480)".
std::string wayland_placement_refused_text(NativeRect wanted, NativeRect now) {
  return "the window system did not place the window at " + std::to_string(wanted.x) + "," + std::to_string(wanted.y) +
         " " + std::to_string(wanted.width) + "x" + std::to_string(wanted.height) +
         "; the Wayland compositor places it itself and does not say where (it is " + std::to_string(now.width) +
         "x" + std::to_string(now.height) + ")";
}

}  // namespace velmora::gtk_desktop
