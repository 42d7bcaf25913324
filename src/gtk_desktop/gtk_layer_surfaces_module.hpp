#pragma once
// Surfaces above the windows that never take the keyboard focus (the
// desktop pet) as layer surfaces, where the compositor offers the layer
// shell (wlroots compositors such as sway, KDE): a compositor maps an
// ordinary toplevel with the focus, whatever GTK hints (sway focuses every
// window it maps). On the GTK thread.
#include <gtk/gtk.h>

namespace velmora::gtk_desktop {

// Where to put such a surface: `right` and `bottom` GTK pixels from the
// right and bottom edges of the area the compositor leaves to windows (the
// work area: panels' exclusive zones excluded).
struct CornerMargins {
  int right = 0;
  int bottom = 0;
};

// Makes `window`, not yet realized, a layer surface in the top layer, with
// no keyboard interactivity, anchored to the bottom-right corner at
// `margins`, named `name` for the compositor. False (nothing changed) where
// GDK's display is not Wayland or the compositor has no layer shell: the
// window stays an ordinary one.
bool make_corner_layer_surface(GtkWindow* window, const char* name, CornerMargins margins);

// Lets such a surface take the keyboard (exclusive keyboard interactivity:
// the compositor gives it the keys at once, as a panel opened to be typed
// in wants) or gives it none again, when the compositor gives the keys back
// to the window that had them.
void set_layer_surface_takes_keys(GtkWindow* window, bool takes);

}  // namespace velmora::gtk_desktop
