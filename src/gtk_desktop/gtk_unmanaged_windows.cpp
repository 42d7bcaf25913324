// Override-redirect windows where wlroots' X window manager would focus a
// managed one, and their moves; see gtk_unmanaged_windows_module.hpp.
#include "gtk_desktop/gtk_unmanaged_windows_module.hpp"

#include <gdk/gdkx.h>

#include <cstring>

namespace velmora::gtk_desktop {
namespace {

// What wlroots' X window manager names itself (_NET_WM_NAME of its
// _NET_SUPPORTING_WM_CHECK window).
constexpr char kWlrootsWindowManager[] = "wlroots wm";

// Set once GTK has made the X window, before it is mapped: the window
// manager decides whether to manage a window as it is mapped.
void make_override_redirect(GtkWidget* widget, gpointer) {
  gdk_window_set_override_redirect(gtk_widget_get_window(widget), TRUE);
}

// A move in progress, kept on its window under kMoveKey until it ends;
// ending it (the key cleared, or the window gone) lets the pointer go.
struct OwnMove {
  GtkWindow* window = nullptr;
  GdkSeat* seat = nullptr;
  guint button = 0;
  // Where the pointer is in the window.
  int offset_x = 0;
  int offset_y = 0;
};
constexpr char kMoveKey[] = "velmora-own-move";

void end_move(gpointer data) {
  auto* move = static_cast<OwnMove*>(data);
  g_signal_handlers_disconnect_by_data(move->window, move);
  gdk_seat_ungrab(move->seat);
  delete move;
}

gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
  const auto* move = static_cast<OwnMove*>(data);
  gtk_window_move(move->window, static_cast<int>(event->x_root) - move->offset_x,
                  static_cast<int>(event->y_root) - move->offset_y);
  return TRUE;
}

gboolean on_release(GtkWidget*, GdkEventButton* event, gpointer data) {
  const auto* move = static_cast<OwnMove*>(data);
  if (event->button == move->button) g_object_set_data(G_OBJECT(move->window), kMoveKey, nullptr);
  return TRUE;
}

// Our grab takes over the press's implicit one, which reports that as
// broken too: only another grab (another client's, or the display's) ends
// the move.
gboolean on_grab_broken(GtkWidget*, GdkEventGrabBroken* event, gpointer data) {
  const auto* move = static_cast<OwnMove*>(data);
  if (!event->implicit) g_object_set_data(G_OBJECT(move->window), kMoveKey, nullptr);
  return FALSE;
}

}  // namespace

bool make_unmanaged_where_mapping_focuses(GtkWindow* window) {
  GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window));
  if (!GDK_IS_X11_SCREEN(screen)) return false;
  if (std::strcmp(gdk_x11_screen_get_window_manager_name(screen), kWlrootsWindowManager) != 0) return false;
  // wlroots focuses an override-redirect window of any other type as it maps it.
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
  g_signal_connect(window, "realize", G_CALLBACK(make_override_redirect), nullptr);
  return true;
}

void set_unmanaged_takes_keys(GtkWindow* window, bool takes) {
  GdkWindow* shown = gtk_widget_get_window(GTK_WIDGET(window));
  if (!shown) return;  // not yet realized: made override-redirect as it is
  const bool mapped = gdk_window_is_visible(shown);
  if (mapped) gdk_window_hide(shown);
  gdk_window_set_override_redirect(shown, !takes);
  gtk_window_set_type_hint(window, takes ? GDK_WINDOW_TYPE_HINT_DIALOG : GDK_WINDOW_TYPE_HINT_UTILITY);
  if (mapped) gdk_window_show(shown);
  gdk_display_flush(gtk_widget_get_display(GTK_WIDGET(window)));
}

std::string begin_own_move_drag(GtkWindow* window, GdkDevice* pointer, int button, int root_x, int root_y) {
  g_object_set_data(G_OBJECT(window), kMoveKey, nullptr);  // a move still going ends first
  GdkWindow* shown = gtk_widget_get_window(GTK_WIDGET(window));
  GdkSeat* seat = gdk_device_get_seat(pointer);
  if (gdk_seat_grab(seat, shown, GDK_SEAT_CAPABILITY_POINTER, FALSE, nullptr, nullptr, nullptr, nullptr) !=
      GDK_GRAB_SUCCESS) {
    return "the pointer could not be taken to move the window";
  }
  int x = 0;
  int y = 0;
  gdk_window_get_origin(shown, &x, &y);
  auto* move = new OwnMove{window, seat, static_cast<guint>(button), root_x - x, root_y - y};
  g_signal_connect(window, "motion-notify-event", G_CALLBACK(on_motion), move);
  g_signal_connect(window, "button-release-event", G_CALLBACK(on_release), move);
  g_signal_connect(window, "grab-broken-event", G_CALLBACK(on_grab_broken), move);
  g_object_set_data_full(G_OBJECT(window), kMoveKey, move, end_move);
  return {};
}

}  // namespace velmora::gtk_desktop
