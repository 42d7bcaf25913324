// The window system's move of a window with the pointer, as a drag on its
// title bar starts it (or its resize, as a drag on its border): the mouse
// button held down now, at the pointer's place; the window follows the
// mouse until the button is released. A window no window manager has is
// moved by the program the same way.
#include <gdk/gdkx.h>
#include <X11/extensions/XInput2.h>

#include "gtk_desktop/gtk_screen_module.hpp"
#include "gtk_desktop/gtk_unmanaged_windows_module.hpp"

namespace velmora::gtk_desktop {
namespace {

// Whether the press that holds the button down has reached this program: it
// then holds the pointer's implicit grab, which the move hands over to the
// window system. Until then the window manager may hold that press in a grab
// of its own (a click-to-focus binding replays the press only once it has
// focused and raised the window), and a move asked for meanwhile finds the
// pointer grabbed and comes to nothing. Taking the grab over tells them
// apart: only another client's grab refuses it. It is let go at once.
// The grab is GDK's connection's own, so this runs on the GTK thread.
bool press_reached_us(GtkWidget* widget, GdkDevice* pointer) {
  GdkDisplay* display = gtk_widget_get_display(widget);
  if (!GDK_IS_X11_DISPLAY(display)) return true;
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_ButtonRelease);
  XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
  const int device = gdk_x11_device_get_id(pointer);
  const Status grabbed = XIGrabDevice(xdisplay, device, GDK_WINDOW_XID(gtk_widget_get_window(widget)), CurrentTime,
                                      None, XIGrabModeAsync, XIGrabModeAsync, False, &mask);
  if (grabbed != GrabSuccess) return false;
  XIUngrabDevice(xdisplay, device, CurrentTime);
  return true;
}

}  // namespace

std::string begin_pointer_drag(GtkWindow* window, bool unmanaged, std::optional<GdkWindowEdge> resize_edge,
                               bool& press_pending) {
  press_pending = false;
  GtkWidget* widget = GTK_WIDGET(window);
  if (!gtk_widget_get_mapped(widget)) return "the window is not shown";
  if (unmanaged && resize_edge) return "no window manager resizes this window";
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  if (!pointer) return "the display has no pointer";
  GdkWindow* root = gdk_screen_get_root_window(gtk_widget_get_screen(widget));
  int x = 0;
  int y = 0;
  GdkModifierType held{};
  gdk_window_get_device_position(root, pointer, &x, &y, &held);
  int button = 0;
  if ((held & GDK_BUTTON1_MASK) != 0) {
    button = 1;
  } else if ((held & GDK_BUTTON2_MASK) != 0) {
    button = 2;
  } else if ((held & GDK_BUTTON3_MASK) != 0) {
    button = 3;
  }
  if (button == 0) {
    return resize_edge ? "no mouse button is held down to resize the window with"
                       : "no mouse button is held down to move the window with";
  }
  if (!press_reached_us(widget, pointer)) {
    press_pending = true;
    return "the mouse button's press has not reached the window";
  }
  if (unmanaged) return begin_own_move_drag(window, pointer, button, x, y);
  if (resize_edge) {
    gtk_window_begin_resize_drag(window, *resize_edge, button, x, y, GDK_CURRENT_TIME);
  } else {
    gtk_window_begin_move_drag(window, button, x, y, GDK_CURRENT_TIME);
  }
  gdk_display_flush(display);
  return {};
}

}  // namespace velmora::gtk_desktop
