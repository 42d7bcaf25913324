// Layer surfaces through gtk-layer-shell; see gtk_layer_surfaces_module.hpp.
#include "gtk_desktop/gtk_layer_surfaces_module.hpp"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#include <wayland-client.h>
#endif
#include <gtk-layer-shell.h>

#include <cstdint>
#include <cstring>
#include <optional>

namespace velmora::gtk_desktop {
namespace {

// Whether the compositor of GDK's Wayland display announces the layer
// shell, asked on a registry and queue of our own (GDK's events stay on its
// queue). Asked before gtk-layer-shell is, which warns on every compositor
// without it (weston, GNOME's).
bool compositor_offers_layer_shell() {
#ifdef GDK_WINDOWING_WAYLAND
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_WAYLAND_DISPLAY(display)) return false;
  wl_display* connection = gdk_wayland_display_get_wl_display(display);
  wl_event_queue* queue = wl_display_create_queue(connection);
  auto* ours = static_cast<wl_display*>(wl_proxy_create_wrapper(connection));
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(ours), queue);
  wl_registry* registry = wl_display_get_registry(ours);
  bool offered = false;
  static const wl_registry_listener listener{
      .global = [](void* data, wl_registry*, std::uint32_t, const char* interface, std::uint32_t) {
        if (std::strcmp(interface, "zwlr_layer_shell_v1") == 0) *static_cast<bool*>(data) = true;
      },
      .global_remove = [](void*, wl_registry*, std::uint32_t) {},
  };
  wl_registry_add_listener(registry, &listener, &offered);
  (void)wl_display_roundtrip_queue(connection, queue);
  wl_registry_destroy(registry);
  wl_proxy_wrapper_destroy(ours);
  wl_event_queue_destroy(queue);
  return offered;
#else
  return false;
#endif
}

}  // namespace

bool make_corner_layer_surface(GtkWindow* window, const char* name, CornerMargins margins) {
  // Asked at run time, once (the GTK thread only): false on X11 (XWayland
  // included) and on a compositor without the protocol.
  static const bool supported = compositor_offers_layer_shell() && gtk_layer_is_supported();
  if (!supported) return false;
  gtk_layer_init_for_window(window);
  gtk_layer_set_namespace(window, name);
  gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_TOP);
  gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
  gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_RIGHT, TRUE);
  gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_BOTTOM, TRUE);
  gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_RIGHT, margins.right);
  gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_BOTTOM, margins.bottom);
  return true;
}

void set_layer_surface_takes_keys(GtkWindow* window, bool takes) {
  gtk_layer_set_keyboard_mode(window,
                              takes ? GTK_LAYER_SHELL_KEYBOARD_MODE_EXCLUSIVE : GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
}

}  // namespace velmora::gtk_desktop
