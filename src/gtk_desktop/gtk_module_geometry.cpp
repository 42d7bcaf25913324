// The display's geometry as the module's windows see it: the monitors and
// the pointer, and each window's place, size, minimum size, shape (input
// pass-through, rounded corners) and stacking. Physical pixels outside,
// GTK's pixels times the scale inside.
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/deadline.hpp"
#include "gtk_desktop/gtk_backend_module.hpp"
#include "gtk_desktop/gtk_native_windows_module.hpp"

namespace velmora::gtk_desktop {
namespace {

// A region of the rectangle (0,0)-(width,height) whose corners are cut by
// ellipses `ellipse` wide and high, one row of pixels at a time.
cairo_region_t* rounded_region(int width, int height, int ellipse) {
  cairo_region_t* region = cairo_region_create();
  const double radius_x = std::min(ellipse, width) / 2.0;
  const double radius_y = std::min(ellipse, height) / 2.0;
  for (int y = 0; y < height; ++y) {
    int inset = 0;
    const double row = y + 0.5;
    double dy = 0;
    if (row < radius_y) dy = radius_y - row;
    if (row > height - radius_y) dy = row - (height - radius_y);
    if (dy > 0 && radius_y > 0) {
      const double fraction = std::min(1.0, dy / radius_y);
      inset = static_cast<int>(std::ceil(radius_x - radius_x * std::sqrt(1.0 - fraction * fraction)));
    }
    if (width - 2 * inset <= 0) continue;
    const cairo_rectangle_int_t line{inset, y, width - 2 * inset, 1};
    cairo_region_union_rectangle(region, &line);
  }
  return region;
}

}  // namespace

std::vector<NativeMonitor> GtkNativeWindows::monitors() {
  std::vector<NativeMonitor> found;
  run_on_gtk_thread([&] {
    GdkDisplay* display = gdk_display_get_default();
    const int count = gdk_display_get_n_monitors(display);
    for (int index = 0; index < count; ++index) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, index);
      const int scale = gdk_monitor_get_scale_factor(monitor);
      GdkRectangle bounds;
      GdkRectangle work;
      gdk_monitor_get_geometry(monitor, &bounds);
      gdk_monitor_get_workarea(monitor, &work);
      const char* model = gdk_monitor_get_model(monitor);
      NativeMonitor one{model ? model : "", physical(bounds, scale), physical(work, scale),
                        static_cast<double>(scale), gdk_monitor_is_primary(monitor) != FALSE};
      if (one.name.empty()) one.name = "DISPLAY" + std::to_string(index + 1);
      // The primary monitor comes first, as the desktop expects.
      if (one.primary) {
        found.insert(found.begin(), std::move(one));
      } else {
        found.push_back(std::move(one));
      }
    }
  });
  return found;
}

std::optional<std::pair<std::int32_t, std::int32_t>> GtkNativeWindows::cursor_position() {
  std::optional<std::pair<std::int32_t, std::int32_t>> at;
  run_on_gtk_thread([&] {
    GdkDisplay* display = gdk_display_get_default();
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    if (!pointer) return;
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
    const int scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
    at = std::pair{to_physical(x, scale), to_physical(y, scale)};
  });
  return at;
}

std::optional<NativeRect> GtkNativeWindows::place(const std::string& label, NativeRect rect, NativePlacement asked,
                                                  std::string& error) {
  bool mapped = false;
  error = with_window(label, [&](GtkPageWindow& page) {
    if (screen_.native_wayland && asked != NativePlacement::Size) cover_monitor(page, rect);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(page.window));
    gtk_window_move(page.window, to_gtk(rect.x, scale), to_gtk(rect.y, scale));
    resize(page, std::max(1, to_gtk(rect.width, scale)), std::max(1, to_gtk(rect.height, scale)));
    gdk_display_flush(gdk_display_get_default());
    // A window the window system holds minimized is placed as it comes back.
    mapped = gtk_widget_get_mapped(GTK_WIDGET(page.window)) && !held_iconified(page);
    if (!mapped) page.placed_while_hidden = std::pair{to_gtk(rect.x, scale), to_gtk(rect.y, scale)};
  });
  if (!error.empty()) return std::nullopt;
  // The window system applies the request when it gets to it; a hidden
  // window takes it when shown, and is read back then.
  if (!mapped) return geometry(label);
  return read_back(label, rect, asked, error);
}

std::optional<NativeRect> GtkNativeWindows::read_back(const std::string& label, NativeRect rect,
                                                      NativePlacement asked, std::string& error) {
  // On native Wayland GTK reports the place last asked for, which the
  // compositor never tells: no place asked for is known to be carried out,
  // not even the first one, and only the size is waited for. The one
  // exception is a window covering a monitor, full screen.
  bool place_unknown = false;
  bool shown = false;
  const auto look = [&] {
    (void)with_window(label, [&](GtkPageWindow& page) {
      place_unknown = screen_.native_wayland && !page.covering;
      // A window held under a full-screen window is where the program put
      // it (no window manager places it): as good as shown.
      shown = page.held_under_full_screen ||
              (page.mapped_by_window_system && (!screen_.native_wayland || page.drawn_since_mapped));
    });
    return geometry(label);
  };
  const core::Deadline deadline(kPlacementWait);
  std::optional<NativeRect> now = look();
  while (now && !(shown && placed_as_asked(*now, rect, place_unknown ? NativePlacement::Size : asked)) &&
         !deadline.expired()) {
    std::this_thread::sleep_for(kPlacementPoll);
    now = look();
  }
  if (!now) {
    error = kNoWindowText;
  } else if (place_unknown && (asked != NativePlacement::Size || !placed_as_asked(*now, rect, asked))) {
    error = wayland_placement_refused_text(rect, *now);
  }
  return now;
}

std::optional<NativeRect> GtkNativeWindows::geometry(const std::string& label) {
  std::optional<NativeRect> rect;
  (void)with_window(label, [&](GtkPageWindow& page) {
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(page.window));
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    gtk_window_get_position(page.window, &x, &y);
    gtk_window_get_size(page.window, &width, &height);
    // A window manager may frame an undecorated window with invisible
    // margins (weston's X window manager does, 32 pixels wide) and report
    // the frame's place: such a window is where its own X window is.
    GdkWindow* shown = gtk_widget_get_window(GTK_WIDGET(page.window));
    if (!screen_.native_wayland && shown && gtk_widget_get_mapped(GTK_WIDGET(page.window)) &&
        !gtk_window_get_decorated(page.window)) {
      gdk_window_get_origin(shown, &x, &y);
    }
    rect = NativeRect{to_physical(x, scale), to_physical(y, scale), to_physical(width, scale),
                      to_physical(height, scale)};
    // A full-screen window is on the monitor it covers.
    if (page.covering) {
      rect->x = page.covering->x;
      rect->y = page.covering->y;
    }
  });
  return rect;
}

// Asks a compositor that places its windows itself for the one place it
// lets a client ask for: a window exactly the size and place of a monitor
// goes full screen there; one asked elsewhere leaves full screen.
void GtkNativeWindows::cover_monitor(GtkPageWindow& page, NativeRect rect) {
  GdkDisplay* display = gdk_display_get_default();
  for (int index = 0; index < gdk_display_get_n_monitors(display); ++index) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, index);
    GdkRectangle bounds;
    gdk_monitor_get_geometry(monitor, &bounds);
    if (physical(bounds, gdk_monitor_get_scale_factor(monitor)) != rect) continue;
    gtk_window_fullscreen_on_monitor(page.window, gdk_display_get_default_screen(display), index);
    page.covering = rect;
    return;
  }
  if (page.covering) gtk_window_unfullscreen(page.window);
  page.covering.reset();
}

std::string GtkNativeWindows::position_unknown(const std::string& label) {
  if (!screen_.native_wayland) return {};
  bool covering = false;
  (void)with_window(label, [&](GtkPageWindow& page) { covering = page.covering.has_value(); });
  return covering ? std::string() : kWaylandPositionUnknownText;
}

std::string GtkNativeWindows::set_min_size(const std::string& label, std::int32_t width, std::int32_t height) {
  return with_window(label, [&](GtkPageWindow& page) { apply_min_size(page, width, height); });
}

std::string GtkNativeWindows::set_resizable(const std::string& label, bool on) {
  return with_window(label, [&](GtkPageWindow& page) {
    int width = 0;
    int height = 0;
    gtk_window_get_size(page.window, &width, &height);
    gtk_window_set_resizable(page.window, on);
    resize(page, width, height);
  });
}

std::string GtkNativeWindows::set_pass_through(const std::string& label, bool on) {
  return with_window(label, [&](GtkPageWindow& page) {
    if (on) {
      cairo_region_t* none = cairo_region_create();
      gtk_widget_input_shape_combine_region(GTK_WIDGET(page.window), none);
      cairo_region_destroy(none);
    } else {
      gtk_widget_input_shape_combine_region(GTK_WIDGET(page.window), nullptr);
    }
  });
}

std::string GtkNativeWindows::set_rounded_region(const std::string& label, std::int32_t width, std::int32_t height,
                                                 std::int32_t ellipse) {
  return with_window(label, [&](GtkPageWindow& page) {
    if (ellipse < 0) {
      gtk_widget_shape_combine_region(GTK_WIDGET(page.window), nullptr);
      return;
    }
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(page.window));
    cairo_region_t* region = rounded_region(to_gtk(width, scale), to_gtk(height, scale), to_gtk(ellipse, scale));
    gtk_widget_shape_combine_region(GTK_WIDGET(page.window), region);
    cairo_region_destroy(region);
  });
}

std::vector<std::string> GtkNativeWindows::stacking_order() {
  std::vector<std::string> order;
  run_on_gtk_thread([&] {
    check_gtk_thread("stacking_order");
    GList* stack = gdk_screen_get_window_stack(gdk_screen_get_default());
    // Bottom to top: the frontmost ends up first.
    for (GList* item = stack; item; item = item->next) {
      auto* window = static_cast<GdkWindow*>(item->data);
      for (const auto& [label, page] : windows_) {
        if (gtk_widget_get_window(GTK_WIDGET(page->window)) == window) order.insert(order.begin(), label);
      }
      g_object_unref(window);
    }
    g_list_free(stack);
  });
  return order;
}

// A window the user may not resize keeps the size it asks for (GTK gives
// it no other), so the program's size goes there; a resizable one is
// resized and may then be resized by the user.
void GtkNativeWindows::resize(GtkPageWindow& page, int width, int height) {
  if (gtk_window_get_resizable(page.window)) {
    gtk_widget_set_size_request(GTK_WIDGET(page.window), -1, -1);
    if (gtk_widget_get_realized(GTK_WIDGET(page.window))) {
      gtk_window_resize(page.window, width, height);
    } else {
      gtk_window_set_default_size(page.window, width, height);
    }
  } else {
    gtk_widget_set_size_request(GTK_WIDGET(page.window), width, height);
    gtk_window_resize(page.window, width, height);
  }
}

void GtkNativeWindows::apply_min_size(GtkPageWindow& page, std::int32_t width, std::int32_t height) {
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(page.window));
  GdkGeometry hints{};
  hints.min_width = to_gtk(width, scale);
  hints.min_height = to_gtk(height, scale);
  gtk_window_set_geometry_hints(page.window, nullptr, &hints, GDK_HINT_MIN_SIZE);
}

}  // namespace velmora::gtk_desktop
