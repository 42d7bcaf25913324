// Whether a window may take the keyboard (NativeWindows::set_focusable): a
// layer surface by its keyboard interactivity, an override-redirect window
// under wlroots by being a managed dialog while it may
// (gtk_unmanaged_windows_module.hpp), any window by GTK's accept-focus
// hint. Any other X window that may no longer take the keys while it holds
// them gives them back to the window that was active when it was let take
// them: a window manager leaves the focus where it is when a window's hint
// changes. On the GTK thread.
#include "gtk_desktop/gtk_layer_surfaces_module.hpp"
#include "gtk_desktop/gtk_native_windows_module.hpp"
#include "gtk_desktop/gtk_unmanaged_windows_module.hpp"
#ifdef GDK_WINDOWING_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#endif

namespace velmora::gtk_desktop {
namespace {

#ifdef GDK_WINDOWING_X11
// The window manager's active window (_NET_ACTIVE_WINDOW of the root), or 0.
Window active_window(GdkWindow* shown) {
  Display* display = GDK_WINDOW_XDISPLAY(shown);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  Window active = 0;
  if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_ACTIVE_WINDOW", False), 0, 1,
                         False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
      data && type == XA_WINDOW && format == 32 && count == 1) {
    active = *reinterpret_cast<Window*>(data);
  }
  if (data) XFree(data);
  return active;
}

// Asks the window manager to activate `target` as a pager would (source 2):
// the user's choice, which no focus-stealing prevention refuses.
void activate(GdkWindow* shown, Window target) {
  Display* display = GDK_WINDOW_XDISPLAY(shown);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = target;
  event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;
  event.xclient.data.l[1] = static_cast<long>(gdk_x11_get_server_time(shown));
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display);
}
#endif

// An ordinary X window: the active one is noted as it is let take the keys,
// and given them back as it may no longer while it holds them.
void hand_keys_on_x11(GtkPageWindow& page, bool on) {
#ifdef GDK_WINDOWING_X11
  GdkWindow* shown = gtk_widget_get_window(GTK_WIDGET(page.window));
  if (!shown || !GDK_IS_X11_WINDOW(shown)) return;
  const Window own = GDK_WINDOW_XID(shown);
  const Window active = active_window(shown);
  if (on) {
    if (active != own) page.keys_came_from = active;
    return;
  }
  if (active == own && page.keys_came_from != 0) activate(shown, page.keys_came_from);
  page.keys_came_from = 0;
#else
  (void)page;
  (void)on;
#endif
}

}  // namespace

std::string GtkNativeWindows::set_focusable(const std::string& label, bool on) {
  return with_window(label, [&](GtkPageWindow& page) {
    if (page.layer_surface) {
      set_layer_surface_takes_keys(page.window, on);
    } else if (page.unmanaged) {
      set_unmanaged_takes_keys(page.window, on);
    } else {
      hand_keys_on_x11(page, on);
    }
    gtk_window_set_accept_focus(page.window, on);
  });
}

}  // namespace velmora::gtk_desktop
