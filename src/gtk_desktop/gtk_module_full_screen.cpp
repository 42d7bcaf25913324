// Override-redirect windows (gtk_unmanaged_windows_module.hpp) held under
// other programs' full-screen windows on sway, which draws such a window
// above everything: while a full-screen window of another program shows
// over it (gtk_full_screen_watch_module.hpp), its X window is unmapped, and
// mapped again (raised, without the focus, as it first was) once none
// does. The window stays shown for the program, as one covered by a
// full-screen window is on any other desktop: GTK's own state, the model
// and the pet's answers are unchanged. On the GTK thread.
#include "gtk_desktop/gtk_native_windows_module.hpp"
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace velmora::gtk_desktop {

void GtkNativeWindows::watch_full_screen_windows() {
  full_screen_watch_.start(
      [this] {
        std::vector<std::uint64_t> own;
#ifdef GDK_WINDOWING_X11
        for (const auto& [label, page] : windows_) {
          GdkWindow* shown = gtk_widget_get_window(GTK_WIDGET(page->window));
          if (shown && GDK_IS_X11_WINDOW(shown)) own.push_back(GDK_WINDOW_XID(shown));
        }
#endif
        return own;
      },
      [this] {
        check_gtk_thread("full-screen windows changed");
        for (auto& [label, page] : windows_) {
          if (page->unmanaged) hold_under_full_screen(*page);
        }
      });
}

void GtkNativeWindows::hold_under_full_screen(GtkPageWindow& page) {
  GdkWindow* shown = gtk_widget_get_window(GTK_WIDGET(page.window));
  // Only a window GTK shows is held; one it hides is no longer.
  if (!shown || !gtk_widget_get_visible(GTK_WIDGET(page.window))) {
    page.held_under_full_screen = false;
    return;
  }
  // The common case, a move of the window included: nothing to ask the
  // X server.
  if (!page.held_under_full_screen && !full_screen_watch_.covers_anything()) return;
  // X root coordinates, as sway's layout has them under XWayland.
  const int scale = gdk_window_get_scale_factor(shown);
  int x = 0;
  int y = 0;
  gdk_window_get_origin(shown, &x, &y);
  const platform::sway_ipc::Area area{std::int64_t{x} * scale, std::int64_t{y} * scale,
                                      std::int64_t{gdk_window_get_width(shown)} * scale,
                                      std::int64_t{gdk_window_get_height(shown)} * scale};
  const bool covered = full_screen_watch_.covers(area);
  if (covered == page.held_under_full_screen) return;
  page.held_under_full_screen = covered;
  if (covered) {
    gdk_window_hide(shown);
  } else {
    gdk_window_show(shown);
  }
  gdk_display_flush(gtk_widget_get_display(GTK_WIDGET(page.window)));
}

}  // namespace velmora::gtk_desktop
