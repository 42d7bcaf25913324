// The module's windows, each made, kept and ended here: a window of the
// application's pages (its own script message channel, the front end's or
// an outside pages' web context) or a browser tab, its state on the display
// (shown, focused, minimized, maximized, titled, decorated, kept above) and
// what the window system tells of it (a close asked for, a new place or
// size). On the GTK thread.
#include <memory>
#include <string>
#include <thread>

#include "core/deadline.hpp"
#include "gtk_desktop/gtk_backend_module.hpp"
#include "gtk_desktop/gtk_browser_tab_module.hpp"
#include "gtk_desktop/gtk_layer_surfaces_module.hpp"
#include "gtk_desktop/gtk_native_windows_module.hpp"
#include "gtk_desktop/gtk_page_box_module.hpp"
#include "gtk_desktop/gtk_page_channel_module.hpp"
#include "gtk_desktop/gtk_unmanaged_windows_module.hpp"
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace velmora::gtk_desktop {

std::string GtkNativeWindows::create(const NativeWindowSpec& spec) { return create_window(spec, nullptr); }

std::string GtkNativeWindows::create_window(const NativeWindowSpec& spec, NativeBrowserTab* tab) {
  std::string error;
  run_on_gtk_thread([&] {
    check_gtk_thread("create_window");
    if (windows_.contains(spec.label)) {
      error = "a window with label `" + spec.label + "` already exists";
      return;
    }
    GtkWindow* owner = nullptr;
    if (!spec.owner.empty() && !(owner = parent_window(spec.owner))) {
      error = kNoWindowText;
      return;
    }
    auto page = std::make_unique<GtkPageWindow>();
    page->label = spec.label;
    page->owner = this;
    page->own_pages = !tab && spec.url.starts_with(std::string(kNativePageOrigin) + "/");
    page->owned_by = spec.owner;
    page->asked_address = spec.url;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    page->window = GTK_WINDOW(window);
    if (owner) gtk_window_set_transient_for(page->window, owner);
    // An owned window of its own (the shop, its payment window) is a dialog
    // of its owner: an X window manager that tiles (sway's, through
    // XWayland) floats it above its owner for that, not for its owner alone.
    if (owner && !spec.part_of_owner) gtk_window_set_type_hint(page->window, GDK_WINDOW_TYPE_HINT_DIALOG);
    gtk_window_set_title(page->window, spec.title.c_str());
    gtk_window_set_role(page->window, spec.label.c_str());
    gtk_window_set_decorated(page->window, spec.decorations);
    gtk_window_set_resizable(page->window, spec.resizable);
    gtk_window_set_keep_above(page->window, spec.always_on_top);
    gtk_window_set_skip_taskbar_hint(page->window, spec.skip_taskbar);
    gtk_window_set_accept_focus(page->window, TRUE);
    gtk_window_set_focus_on_map(page->window, spec.focus);
    if (spec.transparent) {
      GdkScreen* screen = gtk_widget_get_screen(window);
      if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, visual);
      gtk_widget_set_app_paintable(window, TRUE);
    }
    const int scale = gtk_widget_get_scale_factor(window);
    if (const auto& margins = spec.unfocused_corner_margins; margins && screen_.native_wayland) {
      page->layer_surface = make_corner_layer_surface(
          page->window, spec.label.c_str(), CornerMargins{to_gtk(margins->first, scale), to_gtk(margins->second, scale)});
    } else if (margins) {
      // Unmanaged where the X window manager is wlroots'. Elsewhere (and on
      // a compositor without the layer shell) it stays an ordinary window,
      // shown without the focus.
      page->unmanaged = make_unmanaged_where_mapping_focuses(page->window);
      if (page->unmanaged) watch_full_screen_windows();
    }
    resize(*page, to_gtk(spec.rect.width, scale), to_gtk(spec.rect.height, scale));
    gtk_window_move(page->window, to_gtk(spec.rect.x, scale), to_gtk(spec.rect.y, scale));
    apply_min_size(*page, spec.min_width, spec.min_height);

    if (tab) {
      page->view = make_browser_tab_view(std::move(*tab));
    } else {
      WebKitUserContentManager* content = webkit_user_content_manager_new();
      // The page's calls (or an outside page's messages) arrive as text on
      // this channel.
      g_signal_connect(content, (std::string("script-message-received::") + kNativeMessageHandler).c_str(),
                       G_CALLBACK(on_script_message), page.get());
      add_page_channel_scripts(content, !page->own_pages);
      set_page_channel(content, !page->own_pages, true);
      page->view = page->own_pages ? contexts_.new_front_end_view(content)
                                   : contexts_.new_outside_view(spec.data_folder, content);
      g_object_unref(content);
    }
    page->transparent = spec.transparent;
    page->hooks.emit = [this, window = page.get()](const NativeWindowEvent& event) { emit(*window, event); };
    page->hooks.outside_pages = !page->own_pages;
    wire_view(*page, tab != nullptr);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), page.get());
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), page.get());
    g_signal_connect(window, "map-event", G_CALLBACK(on_map_changed), page.get());
    g_signal_connect(window, "unmap-event", G_CALLBACK(on_map_changed), page.get());
    g_signal_connect(window, "draw", G_CALLBACK(on_drawn), page.get());
    GtkWidget* box = new_page_box();
    gtk_container_add(GTK_CONTAINER(box), GTK_WIDGET(page->view));
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_widget_show(GTK_WIDGET(page->view));
    gtk_widget_show(box);
    if (page->own_pages && !spec.visible) {
      hidden_first_loads_.load(page->view, spec.url);
    } else {
      webkit_web_view_load_uri(page->view, spec.url.c_str());
    }
    if (spec.fullscreen) gtk_window_fullscreen(page->window);
    if (spec.visible) {
      gtk_widget_show(window);
      if (page->own_pages) hidden_first_loads_.shown(page->view);
    }
    windows_[spec.label] = std::move(page);
    bring_pages_back(spec.label);
  });
  return error;
}

void GtkNativeWindows::wire_view(GtkPageWindow& page, bool tab) {
  drag_and_drop_.watch(page.label, page.view);
  if (page.transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(page.view, &clear);
  }
  g_signal_connect(page.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &page);
  // A browser tab's own filters and reports are its module's; the hooks
  // are for the application's pages.
  if (!tab) connect_web_view_hooks(page.view, page.hooks);
}

std::string GtkNativeWindows::create_browser_tab(const NativeWindowSpec& spec, NativeBrowserTab tab) {
  return create_window(spec, &tab);
}

std::string GtkNativeWindows::destroy(const std::string& label) {
  return with_window(label, [&](GtkPageWindow& page) {
    std::unique_ptr<GtkPageWindow> owned = std::move(windows_[label]);
    windows_.erase(label);
    g_signal_handlers_disconnect_by_data(page.window, &page);
    g_signal_handlers_disconnect_by_data(page.view, &page);
    hidden_first_loads_.forget(page.view);
    disconnect_web_view_hooks(page.view, page.hooks);
    end_browser_tab_page_process(page.view);
    destroy_widgets(page);
  });
}

std::string GtkNativeWindows::set_visible(const std::string& label, bool visible) {
  return with_window(label, [&](GtkPageWindow& page) {
    if (visible) {
      bring_pages_back(label);
      hidden_first_loads_.now(page.view);
      gtk_widget_show(GTK_WIDGET(page.window));
      // Unmapped again before the display draws it, where it is covered.
      if (page.unmanaged) hold_under_full_screen(page);
      if (page.own_pages) hidden_first_loads_.shown(page.view);
      // GTK sends a window it maps again to a place only when that differs
      // from the last place it asked for, whatever the window manager or
      // the user did since: the place given while hidden is asked for
      // once more, of the shown window itself.
      GdkWindow* shown = gtk_widget_get_window(GTK_WIDGET(page.window));
      if (page.placed_while_hidden && shown) {
        gdk_window_move(shown, page.placed_while_hidden->first, page.placed_while_hidden->second);
      }
      page.placed_while_hidden.reset();
    } else {
      gtk_widget_hide(GTK_WIDGET(page.window));
      page.held_under_full_screen = false;
      page.mapped_by_window_system = false;
      page.drawn_since_mapped = false;
    }
    gdk_display_flush(gdk_display_get_default());
  });
}

// On X11 the activation carries the server's time now, not GTK's last
// input event time: a window brought forward for a launch or a click in
// another program (the tray) has heard no input of its own, and a window
// manager that prevents focus stealing refuses an activation dated before
// the user's last action.
std::string GtkNativeWindows::focus(const std::string& label) {
  return with_window(label, [&](GtkPageWindow& page) {
    guint32 time = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
    GdkWindow* shown = gtk_widget_get_window(GTK_WIDGET(page.window));
    if (shown && GDK_IS_X11_WINDOW(shown)) time = gdk_x11_get_server_time(shown);
#endif
    // Presenting would map it over the full-screen window, which keeps the keys.
    if (page.held_under_full_screen) return;
    gtk_window_present_with_time(page.window, time);
  });
}

// A window the window system holds minimized is restored when the window
// system gets to it: waited for, so that what follows (a placement read
// back, the focus) finds it shown.
std::string GtkNativeWindows::set_minimized(const std::string& label, bool minimized) {
  bool restoring = false;
  std::string error = with_window(label, [&](GtkPageWindow& page) {
    if (minimized) {
      gtk_window_iconify(page.window);
      return;
    }
    restoring = gtk_widget_get_visible(GTK_WIDGET(page.window)) && held_iconified(page);
    gtk_window_deiconify(page.window);
    gdk_display_flush(gdk_display_get_default());
  });
  if (!error.empty() || !restoring) return error;
  const core::Deadline deadline(kPlacementWait);
  for (bool back = false;;) {
    error = with_window(label, [&](GtkPageWindow& page) { back = page.mapped_by_window_system && !held_iconified(page); });
    if (!error.empty() || back) return error;
    if (deadline.expired()) return "the window system did not restore the window from its minimized state";
    std::this_thread::sleep_for(kPlacementPoll);
  }
}

bool GtkNativeWindows::minimized(const std::string& label) {
  bool held = false;
  (void)with_window(label, [&](GtkPageWindow& page) { held = held_iconified(page); });
  return held;
}

std::string GtkNativeWindows::set_maximized(const std::string& label, bool maximized) {
  return with_window(label, [&](GtkPageWindow& page) {
    if (maximized) {
      gtk_window_maximize(page.window);
    } else {
      gtk_window_unmaximize(page.window);
    }
  });
}

std::string GtkNativeWindows::set_title(const std::string& label, const std::string& title) {
  return with_window(label, [&](GtkPageWindow& page) { gtk_window_set_title(page.window, title.c_str()); });
}

std::string GtkNativeWindows::set_always_on_top(const std::string& label, bool on) {
  if (on && screen_.native_wayland) return kWaylandKeepAboveText;
  return with_window(label, [&](GtkPageWindow& page) { gtk_window_set_keep_above(page.window, on); });
}

std::string GtkNativeWindows::set_skip_taskbar(const std::string& label, bool on) {
  return with_window(label, [&](GtkPageWindow& page) { gtk_window_set_skip_taskbar_hint(page.window, on); });
}

std::string GtkNativeWindows::set_decorations(const std::string& label, bool on) {
  return with_window(label, [&](GtkPageWindow& page) { gtk_window_set_decorated(page.window, on); });
}

std::uint64_t GtkNativeWindows::native_id(const std::string& label) {
  std::uint64_t id = 0;
  (void)with_window(label, [&](GtkPageWindow& page) {
#ifdef GDK_WINDOWING_X11
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(page.window));
    if (window && GDK_IS_X11_WINDOW(window)) id = GDK_WINDOW_XID(window);
#else
    (void)page;
#endif
  });
  return id;
}

gboolean GtkNativeWindows::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* page = static_cast<GtkPageWindow*>(data);
  page->owner->check_gtk_thread("on_delete");
  page->owner->emit(*page, NativeWindowEvent{NativeWindowEventKind::CloseRequested, {}, {}});
  return TRUE;  // the application decides, and destroys the window itself
}

// A Wayland compositor forgets a window's owner when the owner is hidden
// (its toplevel goes), and GTK, showing the owner again, gives the owned
// windows their parent before the owner has a toplevel: each shown window
// is made the owner of its windows again. X11 keeps the owner throughout;
// naming it again changes nothing there.
gboolean GtkNativeWindows::on_map_changed(GtkWidget* widget, GdkEvent* event, gpointer data) {
  auto* page = static_cast<GtkPageWindow*>(data);
  page->owner->check_gtk_thread("on_map_changed");
  page->mapped_by_window_system = event->type == GDK_MAP;
  page->drawn_since_mapped = false;
  if (GdkWindow* shown = gtk_widget_get_window(widget); shown && event->type == GDK_MAP) {
    for (const auto& [label, owned] : page->owner->windows_) {
      if (owned->owned_by != page->label) continue;
      if (GdkWindow* part = gtk_widget_get_window(GTK_WIDGET(owned->window))) gdk_window_set_transient_for(part, shown);
    }
  }
  return FALSE;
}

gboolean GtkNativeWindows::on_drawn(GtkWidget*, cairo_t*, gpointer data) {
  auto* page = static_cast<GtkPageWindow*>(data);
  if (page->mapped_by_window_system) page->drawn_since_mapped = true;
  return FALSE;
}

gboolean GtkNativeWindows::on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
  auto* page = static_cast<GtkPageWindow*>(data);
  page->owner->check_gtk_thread("on_configure");
  const int scale = gtk_widget_get_scale_factor(widget);
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  gtk_window_get_position(page->window, &x, &y);
  gtk_window_get_size(page->window, &width, &height);
  // Moved onto or off an output where another program is full screen.
  if (page->unmanaged) page->owner->hold_under_full_screen(*page);
  page->owner->emit(*page, NativeWindowEvent{NativeWindowEventKind::Configured,
                                             NativeRect{to_physical(x, scale), to_physical(y, scale),
                                                        to_physical(width, scale), to_physical(height, scale)},
                                             {}});
  return FALSE;
}

}  // namespace velmora::gtk_desktop
