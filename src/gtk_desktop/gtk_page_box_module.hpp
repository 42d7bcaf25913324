#pragma once
// The container between a window and its web view (gtk_page_box.cpp). GTK
// sizes a window the user may not resize to what its content asks for, and
// a web view asks for its page's size, which changes as pages load (a page
// loaded again after its process ended made the davore as tall as the
// screen). The box asks for no size of its own and gives the view all of
// its room: a window's size is the program's alone. GTK thread only.
#include <gtk/gtk.h>

namespace velmora::gtk_desktop {

// A new box (a floating reference, as with any new widget).
GtkWidget* new_page_box();

}  // namespace velmora::gtk_desktop
