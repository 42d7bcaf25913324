#pragma once
// Inside the GTK module only (gtk_screen_capture.cpp, gtk_key_watch.cpp,
// gtk_move_drag.cpp): the screen's pixels, the window system's move of a
// window with the pointer, and the desktop's key events. The screen and the
// keys reach X11 through connections of their own (never GDK's), so they run
// on any thread; the move runs on the GTK thread. A Wayland session (native
// or through XWayland) offers the screen through the desktop portal and no
// desktop-wide keys at all.
#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gtk_desktop/native_windows.hpp"

namespace velmora::gtk_desktop {

// Which display GTK opened: the X11 display's name (for connections of our
// own; XWayland's on a Wayland session), or native Wayland. `wayland` is the
// session's kind (wayland_session() of gtk_backend_module.hpp): the screen
// comes from the desktop portal and no desktop-wide keys are heard, whichever
// backend GDK opened.
struct ScreenAccess {
  std::string x11_display;
  bool native_wayland = false;
  bool wayland = false;
};
// On the GTK thread, once GTK has opened its display.
ScreenAccess screen_access();

// The rectangle that holds every monitor (physical).
NativeRect union_of_monitors(const std::vector<NativeMonitor>& monitors);

// Copies `area` (physical pixels of the desktop) as RGBA rows, top to
// bottom; `desktop` is the union of the monitors (physical), which a
// portal's picture of the whole desktop stands for. An error text, or "".
std::string capture_screen_area(const ScreenAccess& access, NativeRect area, NativeRect desktop,
                                std::vector<std::uint8_t>& rgba);

// On the GTK thread: the window system's move of `window` with the mouse
// button held down now, or its resize by `resize_edge` when given; an error
// text when none is held or the window is not shown. An `unmanaged` window
// (override-redirect) has no window manager to ask: the program moves it
// itself (begin_own_move_drag), and refuses to resize it. While the press
// holding the button has not reached this program yet (another client holds
// the pointer), nothing is asked, `press_pending` is set, and a later call
// may succeed.
std::string begin_pointer_drag(GtkWindow* window, bool unmanaged, std::optional<GdkWindowEdge> resize_edge,
                               bool& press_pending);

// Desktop-wide key events (XInput 2 raw key presses and releases on the root
// window), each watch on a connection and a thread of its own.
class KeyWatches {
 public:
  KeyWatches();
  KeyWatches(const KeyWatches&) = delete;
  KeyWatches& operator=(const KeyWatches&) = delete;
  ~KeyWatches();

  // `on_key` is called on the watch's thread once per key event, never told
  // the key. An id > 0 once the events are selected, or 0 with `error`.
  std::uint64_t watch(const ScreenAccess& access, std::function<void()> on_key, std::string& error);
  // Ends the watch and waits for its thread.
  void unwatch(std::uint64_t id);

  struct Watch;

 private:
  std::mutex mutex_;
  std::map<std::uint64_t, std::unique_ptr<Watch>> watches_;
  std::uint64_t next_id_ = 1;
};

}  // namespace velmora::gtk_desktop
