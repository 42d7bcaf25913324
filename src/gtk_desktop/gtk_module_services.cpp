// The desktop services the windows' interface hands on to the files that do
// them: screen captures (gtk_screen_capture.cpp), the window system's moves
// and resizes with the pointer (gtk_move_drag.cpp), the keyboard watcher
// (gtk_key_watch.cpp), global shortcuts (gtk_key_grabs.cpp), the clipboard
// (gtk_clipboard_owner.cpp), drag and drop (gtk_drag_and_drop.cpp).
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/deadline.hpp"
#include "gtk_desktop/gtk_clipboard_module.hpp"
#include "gtk_desktop/gtk_native_windows_module.hpp"

namespace velmora::gtk_desktop {
namespace {

// How long a move with the pointer waits for the press holding the button to
// reach the window, and how often it looks.
constexpr auto kPressWait = std::chrono::milliseconds(1000);
constexpr auto kPressPoll = std::chrono::milliseconds(10);

}  // namespace

std::string GtkNativeWindows::capture_screen(NativeRect area, std::vector<std::uint8_t>& rgba) {
  // A portal's picture covers the whole desktop: the union of the monitors.
  const NativeRect desktop = screen_.wayland ? union_of_monitors(monitors()) : NativeRect{};
  return capture_screen_area(screen_, area, desktop, rgba);
}

// The window system takes the pointer over from the press that holds the
// button down, so GTK must have handled that press first, as it has when
// the page asks from its own mousedown handler. A press the display sent
// before the call may still wait in the connection: the display is synced
// (every earlier event then waits in GDK's queue), and the move starts in
// a job of lower priority than GDK's events, which run before it. A press
// the window manager still holds (it hands it on once it has focused the
// window) is waited for, a little at a time.
std::string GtkNativeWindows::begin_move_drag(const std::string& label) { return begin_drag(label, std::nullopt); }

std::string GtkNativeWindows::begin_resize_drag(const std::string& label, NativeWindowEdge edge) {
  static constexpr GdkWindowEdge kEdges[] = {
      GDK_WINDOW_EDGE_NORTH, GDK_WINDOW_EDGE_NORTH_EAST, GDK_WINDOW_EDGE_EAST, GDK_WINDOW_EDGE_SOUTH_EAST,
      GDK_WINDOW_EDGE_SOUTH, GDK_WINDOW_EDGE_SOUTH_WEST, GDK_WINDOW_EDGE_WEST, GDK_WINDOW_EDGE_NORTH_WEST};
  return begin_drag(label, kEdges[static_cast<int>(edge)]);
}

std::string GtkNativeWindows::begin_drag(const std::string& label, std::optional<GdkWindowEdge> resize_edge) {
  const core::Deadline deadline(kPressWait);
  for (;;) {
    bool press_pending = false;
    run_on_gtk_thread([] { gdk_display_sync(gdk_display_get_default()); });
    const std::string error = with_window(
        label, [&](GtkPageWindow& page) { return begin_pointer_drag(page.window, page.unmanaged, resize_edge, press_pending); },
        G_PRIORITY_DEFAULT_IDLE);
    if (!press_pending || deadline.expired()) return error;
    std::this_thread::sleep_for(kPressPoll);
  }
}

std::uint64_t GtkNativeWindows::watch_keys(std::function<void()> on_key, std::string& error) {
  return key_watches_.watch(screen_, std::move(on_key), error);
}

void GtkNativeWindows::unwatch_keys(std::uint64_t watch) { key_watches_.unwatch(watch); }

// On a Wayland session XWayland hears only the keys typed into X programs,
// so a key grab there would be a shortcut that mostly never fires: the
// session's portal registers them instead.
bool GtkNativeWindows::grabs_keys() { return !screen_.x11_display.empty() && !screen_.wayland; }

std::string GtkNativeWindows::grab_key(const std::string& keysym, std::uint8_t modifiers) {
  std::string error = kDisplayGoneText;
  run_on_gtk_thread([&] { error = key_grabs_.grab(keysym, modifiers); });
  return error;
}

std::string GtkNativeWindows::release_key(const std::string& keysym, std::uint8_t modifiers) {
  std::string error = kDisplayGoneText;
  run_on_gtk_thread([&] { error = key_grabs_.release(keysym, modifiers); });
  return error;
}

void GtkNativeWindows::set_key_grab_listener(NativeKeyGrabListener listener) {
  run_on_gtk_thread([&] { key_grabs_.set_listener(std::move(listener)); });
}

std::string GtkNativeWindows::set_clipboard(std::vector<std::pair<std::string, std::string>> offer) {
  return set_clipboard_through(*this, std::move(offer));
}

std::optional<std::string> GtkNativeWindows::clipboard_unavailable() { return clipboard_unavailable_through(*this); }

std::optional<std::vector<std::string>> GtkNativeWindows::clipboard_types(std::chrono::milliseconds limit) {
  return clipboard_types_through(*this, limit);
}

std::optional<std::string> GtkNativeWindows::clipboard_data(const std::string& type, std::chrono::milliseconds limit) {
  return clipboard_data_through(*this, type, limit);
}

void GtkNativeWindows::set_drop_handler(NativeDropHandler handler) {
  run_on_gtk_thread([&] { drag_and_drop_.set_handler(std::move(handler)); });
}

// Queued, not awaited: the drag runs a loop of its own on the GTK thread
// until the user ends it, and whoever asked goes on meanwhile.
void GtkNativeWindows::drag_files(const std::string& label, const std::vector<std::string>& uris,
                                  std::optional<NativeDragHome> home, NativeDragEnded ended) {
  struct Job {
    GtkNativeWindows* self;
    std::string label;
    std::vector<std::string> uris;
    std::optional<NativeDragHome> home;
    NativeDragEnded ended;
    // A job dropped unrun (the GTK loop ended first) still tells how it ended.
    ~Job() {
      if (ended) ended(std::string(kDisplayGoneText));
    }
  };
  if (!loop_running_) {
    ended(std::string(kDisplayGoneText));
    return;
  }
  auto* job = new Job{this, label, uris, home, std::move(ended)};
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* queued = static_cast<Job*>(data);
        GtkNativeWindows& self = *queued->self;
        self.check_gtk_thread("drag_files");
        std::string error(kNoWindowText);
        auto found = self.windows_.find(queued->label);
        if (found == self.windows_.end()) found = self.windows_.find("main");
        if (found != self.windows_.end()) {
          error = self.drag_and_drop_.drag_files(GTK_WIDGET(found->second->window), queued->uris, queued->home);
        }
        NativeDragEnded tell = std::move(queued->ended);
        queued->ended = nullptr;
        tell(std::move(error));
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<Job*>(data); });
}

}  // namespace velmora::gtk_desktop
