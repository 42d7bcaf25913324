#include <gdk/gdk.h>

#include "gtk_desktop/gtk_monitor_watch_module.hpp"

namespace velmora::gtk_desktop {

void MonitorWatch::start(std::function<void()> changed) {
  owner_.bind_to_this_thread();
  changed_ = std::move(changed);
  GdkDisplay* display = gdk_display_get_default();
  GdkScreen* screen = gdk_display_get_default_screen(display);
  // A monitor added or removed; on X11 a grown screen with the same outputs
  // reports only the screen's signals, so all four are heard. Each handler
  // is given the watch first (swapped) and ignores what the signal carries.
  g_signal_connect_swapped(display, "monitor-added", G_CALLBACK(on_change), this);
  g_signal_connect_swapped(display, "monitor-removed", G_CALLBACK(on_change), this);
  g_signal_connect_swapped(screen, "size-changed", G_CALLBACK(on_change), this);
  g_signal_connect_swapped(screen, "monitors-changed", G_CALLBACK(on_change), this);
}

void MonitorWatch::on_change(MonitorWatch* self) {
  self->owner_.check("MonitorWatch", "on_change");
  if (self->changed_) self->changed_();
}

}  // namespace velmora::gtk_desktop
