// The window system's move of a window with the pointer, as a drag on its
// title bar starts it: the mouse button held down now, at the pointer's
// place; the window follows the mouse until the button is released.
#include "gtk_desktop/gtk_screen_module.hpp"

namespace velmora::gtk_desktop {

std::string begin_pointer_move_drag(GtkWindow* window) {
  GtkWidget* widget = GTK_WIDGET(window);
  if (!gtk_widget_get_mapped(widget)) return "the window is not shown";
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
  if (button == 0) return "no mouse button is held down to move the window with";
  gtk_window_begin_move_drag(window, button, x, y, GDK_CURRENT_TIME);
  gdk_display_flush(display);
  return {};
}

}  // namespace velmora::gtk_desktop
