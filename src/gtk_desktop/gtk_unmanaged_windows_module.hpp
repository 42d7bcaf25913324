#pragma once
// Surfaces above the windows that never take the keyboard focus (the
// desktop pet) on an X display whose window manager is wlroots' (sway's
// XWayland, and every other wlroots compositor's): there the window is
// override-redirect, a surface no window manager gets. Such a compositor
// focuses each managed X window as it maps it, whatever its WM_HINTS or
// _NET_WM_USER_TIME say, and focuses an override-redirect one only when its
// window type is not one of the kinds that never take keys (a utility
// window is one); it draws it above every window, where the X client put
// it. No window manager moves it either: its drags are the program's own.
// On the GTK thread.
#include <gtk/gtk.h>

#include <string>

namespace velmora::gtk_desktop {

// Makes `window`, not yet shown, an override-redirect utility window where
// GDK's display is X11 and the window manager names itself wlroots'. False
// (nothing changed) elsewhere: the window stays an ordinary one.
bool make_unmanaged_where_mapping_focuses(GtkWindow* window);

// Lets such a window take the keyboard, or not. wlroots gives an
// override-redirect window the compositor's keyboard focus at most, never
// the X input focus its keys go to, so a shown one is unmapped, made a
// managed dialog (which sway floats, focuses and activates as it maps it)
// or an override-redirect utility window again, and mapped. Unmapped while
// it holds the keyboard, it gives the keys back to the window that had them.
void set_unmanaged_takes_keys(GtkWindow* window, bool takes);

// Moves `window`, shown, with the pointer from now until `button` is
// released (or the pointer is taken away): the pointer taken (GdkSeat's
// grab, which takes over the press's implicit grab) and the window moved to
// follow each motion, the pointer keeping its place in it. An error text,
// or "".
std::string begin_own_move_drag(GtkWindow* window, GdkDevice* pointer, int button, int root_x, int root_y);

}  // namespace velmora::gtk_desktop
