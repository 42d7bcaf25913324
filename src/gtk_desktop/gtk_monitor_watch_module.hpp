#pragma once
// The display's monitors as they change while the program runs
// (gtk_monitor_watch.cpp): one plugged in or out, the screen grown or
// shrunk, a monitor moved or resized (RandR on X11, the compositor's outputs
// on Wayland). The program reads the monitors once at start; without this
// it would capture and cover the desktop as it was then. GTK thread only.
#include <functional>

#include "core/owner_thread.hpp"

namespace velmora::gtk_desktop {

class MonitorWatch {
 public:
  MonitorWatch() = default;
  MonitorWatch(const MonitorWatch&) = delete;
  MonitorWatch& operator=(const MonitorWatch&) = delete;

  // Once GTK has opened its display, on the GTK thread, which owns the watch
  // from then on: `changed` is called on that thread after every change GDK
  // reports (maybe more than once for one change). The watch lives as long
  // as the display, which is the process's.
  void start(std::function<void()> changed);

 private:
  static void on_change(MonitorWatch* self);
  std::function<void()> changed_;
  core::OwnerThread owner_{core::OwnerThread::Unbound{}};
};

}  // namespace velmora::gtk_desktop
