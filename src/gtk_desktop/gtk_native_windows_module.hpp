#pragma once
// The GTK desktop module's windows (native_windows.hpp over GTK 3 and
// WebKitGTK 4.1), seen only by the module's own files. One object serves the
// whole interface; its methods are defined by concern: the GTK thread and
// the module's entry (gtk_module.cpp), a window's life and state
// (gtk_module_windows.cpp), the display's geometry and each window's place,
// size and shape (gtk_module_geometry.cpp), the pages, their scripts and
// navigation (gtk_module_pages.cpp), the dialogs (gtk_module_dialogs.cpp),
// and the desktop services handed on to their own files: screen, pointer
// moves, keys, shortcuts, clipboard, drag and drop (gtk_module_services.cpp).
// Every GTK call happens on the one thread the module starts; the
// interface's methods hop there and wait.
#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/owner_thread.hpp"
#include "gtk_desktop/gtk_drag_and_drop_module.hpp"
#include "gtk_desktop/gtk_full_screen_watch_module.hpp"
#include "gtk_desktop/gtk_hidden_first_loads_module.hpp"
#include "gtk_desktop/gtk_key_grabs_module.hpp"
#include "gtk_desktop/gtk_monitor_watch_module.hpp"
#include "gtk_desktop/gtk_outside_page_memory_module.hpp"
#include "gtk_desktop/gtk_page_messages_module.hpp"
#include "gtk_desktop/gtk_page_recovery_module.hpp"
#include "gtk_desktop/gtk_screen_module.hpp"
#include "gtk_desktop/gtk_web_contexts_module.hpp"
#include "gtk_desktop/gtk_web_view_hooks_module.hpp"
#include "gtk_desktop/native_windows.hpp"

namespace velmora::gtk_desktop {

inline constexpr const char* kNoWindowText = "window not found";
inline constexpr const char* kDisplayGoneText = "the display is gone";

struct GtkPageWindow {
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  // Whether the window shows the application's own pages (its first address
  // is one): only such a window is served the application's scheme.
  bool own_pages = true;
  // Where the window was placed while hidden (GTK pixels), until it shows.
  std::optional<std::pair<int, int>> placed_while_hidden;
  // The window system has mapped the window since it was last shown: only
  // then is where the window is the window system's answer (before, an X
  // window is still where the program asked, unplaced by the window
  // manager).
  bool mapped_by_window_system = false;
  // The window has been drawn since it was mapped. GTK on native Wayland
  // reports the map as it shows the window, before the compositor's first
  // configure (with the size the compositor gives) has come; it draws only
  // once that configure is in.
  bool drawn_since_mapped = false;
  // On native Wayland, the monitor (physical pixels) the window was asked
  // to cover, full screen: the one place a client may ask for there.
  std::optional<NativeRect> covering;
  class GtkNativeWindows* owner = nullptr;
  // The label of the window that owns this one (transient for), or "".
  std::string owned_by;
  WebViewHooks hooks;
  PageMessageGate messages;
  PageProcessEnds process;
  // The address the window was last asked to show: loaded again after its
  // process ended before the view showed it.
  std::string asked_address;
  // The window was made transparent (its view's background is clear).
  bool transparent = false;
  // The window is override-redirect (gtk_unmanaged_windows_module.hpp):
  // no window manager moves it.
  bool unmanaged = false;
  // Such a window GTK shows is unmapped while a full-screen window of
  // another program shows over it (gtk_module_full_screen.cpp).
  bool held_under_full_screen = false;
  // The text shown in place of a page given up (in the view's box), or null.
  GtkWidget* lost_text = nullptr;
  // The window is a layer surface (gtk_layer_surfaces_module.hpp).
  bool layer_surface = false;
  // The X window that was active when this one was let take the keyboard,
  // given the keyboard back when this one may no longer take it (0: none).
  unsigned long keys_came_from = 0;
};

// How long the module waits for the window system to carry out a request
// (a placement, a restore) and report it, and how often it looks.
inline constexpr auto kPlacementWait = std::chrono::milliseconds(1500);
inline constexpr auto kPlacementPoll = std::chrono::milliseconds(20);

// Whether the window system holds `page` minimized (X11: iconified, as GDK
// hears it from the window manager); on the GTK thread.
inline bool held_iconified(const GtkPageWindow& page) {
  GdkWindow* shown = gtk_widget_get_window(GTK_WIDGET(page.window));
  return shown && (gdk_window_get_state(shown) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

inline std::int32_t to_physical(double value, int scale) {
  return static_cast<std::int32_t>(std::lround(value * scale));
}
inline std::int32_t to_gtk(std::int32_t value, int scale) {
  return static_cast<std::int32_t>(std::lround(static_cast<double>(value) / std::max(scale, 1)));
}

inline NativeRect physical(const GdkRectangle& rect, int scale) {
  return {to_physical(rect.x, scale), to_physical(rect.y, scale), to_physical(rect.width, scale),
          to_physical(rect.height, scale)};
}

class GtkNativeWindows final : public NativeWindows {
 public:
  explicit GtkNativeWindows(NativeHost host) : host_(std::move(host)) {}

  // gtk_module.cpp: the GTK thread.
  ~GtkNativeWindows() override;
  std::string start();
  bool run_on_gtk_thread(std::function<void()> fn) override;
  bool run_job(std::function<void()> fn, int priority);

  // gtk_module_windows.cpp: a window's life and state.
  std::string create(const NativeWindowSpec& spec) override;
  std::string create_browser_tab(const NativeWindowSpec& spec, NativeBrowserTab tab) override;
  std::string create_window(const NativeWindowSpec& spec, NativeBrowserTab* tab);
  std::string destroy(const std::string& label) override;
  std::string set_visible(const std::string& label, bool visible) override;
  std::string focus(const std::string& label) override;
  std::string set_minimized(const std::string& label, bool minimized) override;
  bool minimized(const std::string& label) override;
  std::string set_maximized(const std::string& label, bool maximized) override;
  std::string set_title(const std::string& label, const std::string& title) override;
  std::string set_always_on_top(const std::string& label, bool on) override;
  std::string set_skip_taskbar(const std::string& label, bool on) override;
  std::string set_decorations(const std::string& label, bool on) override;
  // gtk_module_focusable.cpp
  std::string set_focusable(const std::string& label, bool on) override;
  std::uint64_t native_id(const std::string& label) override;

  // gtk_module_geometry.cpp: monitors, the pointer, a window's place, size,
  // shape and stacking.
  std::vector<NativeMonitor> monitors() override;
  std::optional<std::pair<std::int32_t, std::int32_t>> cursor_position() override;
  std::optional<NativeRect> place(const std::string& label, NativeRect rect, NativePlacement asked,
                                  std::string& error) override;
  std::optional<NativeRect> read_back(const std::string& label, NativeRect rect, NativePlacement asked,
                                      std::string& error) override;
  std::optional<NativeRect> geometry(const std::string& label) override;
  std::string position_unknown(const std::string& label) override;
  std::string set_min_size(const std::string& label, std::int32_t width, std::int32_t height) override;
  std::string set_resizable(const std::string& label, bool on) override;
  std::string set_pass_through(const std::string& label, bool on) override;
  std::string set_rounded_region(const std::string& label, std::int32_t width, std::int32_t height,
                                 std::int32_t ellipse) override;
  std::vector<std::string> stacking_order() override;

  // gtk_module_pages.cpp: a window's page, its scripts and navigation.
  void run_script(const std::string& label, std::string script) override;
  void send_to_app_page(const std::string& label, std::string frame) override;
  // `text` is a script, or with `as_frame` a frame for the page's receiver.
  void queue_script(const std::string& label, std::string text, bool as_frame);
  std::string load(const std::string& label, const std::string& url) override;
  std::string reload(const std::string& label) override;
  std::string set_zoom(const std::string& label, double zoom) override;
  std::string toggle_developer_tools(const std::string& label) override;
  std::string set_page_background(const std::string& label, std::optional<NativeColor> color) override;
  std::string set_request_filter(const std::string& label, NativeRequestKind kind,
                                 NativeRequestFilter allow) override;
  std::string add_initialization_script(const std::string& label, const std::string& script) override;
  std::string set_web_setting(const std::string& label, NativeWebSetting setting, bool on) override;
  std::optional<std::string> page_address(const std::string& label) override;
  std::string step_history(const std::string& label, bool forward) override;
  std::string evaluate(const std::string& label, std::string script, NativeScriptDone done) override;
  std::string add_user_script(const std::string& label, std::string script) override;

  // gtk_module_dialogs.cpp
  NativeDialogAnswer pick(const std::string& parent, const NativePickerSpec& spec) override;
  NativeDialogAnswer ask(const std::string& parent, const std::string& title, const std::string& message,
                         const std::string& yes_label, const std::string& no_label) override;
  void close_dialogs() override;

  // gtk_module_services.cpp: the screen, the pointer's moves, the keyboard,
  // global shortcuts, the clipboard, drag and drop.
  std::string capture_screen(NativeRect area, std::vector<std::uint8_t>& rgba) override;
  std::string begin_move_drag(const std::string& label) override;
  std::string begin_resize_drag(const std::string& label, NativeWindowEdge edge) override;
  std::string begin_drag(const std::string& label, std::optional<GdkWindowEdge> resize_edge);
  std::uint64_t watch_keys(std::function<void()> on_key, std::string& error) override;
  void unwatch_keys(std::uint64_t watch) override;
  bool grabs_keys() override;
  std::string grab_key(const std::string& keysym, std::uint8_t modifiers) override;
  std::string release_key(const std::string& keysym, std::uint8_t modifiers) override;
  void set_key_grab_listener(NativeKeyGrabListener listener) override;
  std::string set_clipboard(std::vector<std::pair<std::string, std::string>> offer) override;
  std::optional<std::vector<std::string>> clipboard_types(std::chrono::milliseconds limit) override;
  std::optional<std::string> clipboard_data(const std::string& type, std::chrono::milliseconds limit) override;
  std::optional<std::string> clipboard_unavailable() override;
  void set_drop_handler(NativeDropHandler handler) override;
  void drag_files(const std::string& label, const std::vector<std::string>& uris,
                  std::optional<NativeDragHome> home, NativeDragEnded ended) override;

 private:
  // Runs `fn` on the GTK thread at `priority` with the window called
  // `label`, and gives what `fn` answers (or "" when it answers nothing);
  // an error when there is no such window or the loop has ended.
  template <class F>
  std::string with_window(const std::string& label, F&& fn, int priority = G_PRIORITY_DEFAULT) {
    std::string error;
    const bool ran = run_job(
        [&] {
          check_gtk_thread("with_window");
          auto found = windows_.find(label);
          if (found == windows_.end()) {
            error = kNoWindowText;
            return;
          }
          if constexpr (std::is_same_v<std::invoke_result_t<F&, GtkPageWindow&>, std::string>) {
            error = fn(*found->second);
          } else {
            fn(*found->second);
          }
        },
        priority);
    return ran ? error : kDisplayGoneText;
  }

  GtkWindow* parent_window(const std::string& label) {
    check_gtk_thread("parent_window");
    auto found = windows_.find(label);
    return found == windows_.end() ? nullptr : found->second->window;
  }

  // Each entry into the GTK thread's state below (the windows, the dialogs)
  // checks that it runs on that thread.
  void check_gtk_thread(std::string_view entry) const { gtk_state_owner_.check("GtkNativeWindows", entry); }

  void emit(const GtkPageWindow& page, NativeWindowEvent event) {
    if (host_.window_event) host_.window_event(page.label, event);
  }

  // gtk_module_windows.cpp
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data);
  static gboolean on_map_changed(GtkWidget* widget, GdkEvent* event, gpointer data);
  static gboolean on_drawn(GtkWidget* widget, cairo_t*, gpointer data);

  // gtk_module_geometry.cpp
  static void resize(GtkPageWindow& page, int width, int height);
  static void cover_monitor(GtkPageWindow& page, NativeRect rect);
  static void apply_min_size(GtkPageWindow& page, std::int32_t width, std::int32_t height);

  // gtk_module_full_screen.cpp: override-redirect windows held under
  // other programs' full-screen windows. The watch starts with the first
  // such window; a window is held or let go as the watch hears a change,
  // as it moves and as GTK shows it.
  void watch_full_screen_windows();
  void hold_under_full_screen(GtkPageWindow& page);

  // gtk_module_windows.cpp: a window's view given its signals, hooks and
  // drops.
  void wire_view(GtkPageWindow& page, bool tab);

  // gtk_module_recovery.cpp: the page loaded again after its process ended,
  // in a new view for the application's pages, or given up.
  void recover_page(GtkPageWindow& page);
  void give_page_up(GtkPageWindow& page);
  // A window given up starts its page again when it is shown (`opened`, the
  // window made or shown now): the window itself at once, the others of the
  // application's pages once their bound's window has passed since their
  // last start.
  void bring_pages_back(const std::string& opened);
  void bring_page_back(GtkPageWindow& page);
  // Destroys the window's widgets, and its view if it was given up.
  static void destroy_widgets(GtkPageWindow& page);

  // gtk_module_pages.cpp
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data);
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data);
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data);

  NativeHost host_;
  ScreenAccess screen_;  // set on the GTK thread before start() returns
  KeyWatches key_watches_;
  MonitorWatch monitor_watch_;  // the GTK thread's from start() on (it checks)
  std::thread thread_;
  std::future<void> loop_ended_;
  std::thread::id gtk_thread_;
  std::atomic<bool> loop_running_{false};
  // Everything below is the GTK thread's from start() on, and checked: the
  // dialogs and the windows at this object's entries (check_gtk_thread), the
  // drops and the key grabs at their own; the web contexts are reached only
  // from start(), create_window() and the scheme's handler.
  core::OwnerThread gtk_state_owner_{core::OwnerThread::Unbound{}};
  bool dialogs_closed_ = false;
  std::vector<GtkNativeDialog*> open_pickers_;
  std::vector<GtkDialog*> open_messages_;
  PageWebContexts contexts_;
  // Ends outside pages' processes past their bound; its ends are heard as
  // the windows' processes ending out of memory.
  OutsidePageMemoryWatch memory_watch_;
  std::map<std::string, std::unique_ptr<GtkPageWindow>> windows_;
  HiddenFirstLoads hidden_first_loads_;  // of windows_' views
  GtkDragAndDrop drag_and_drop_;
  KeyGrabs key_grabs_;
  FullScreenWatch full_screen_watch_;
};

}  // namespace velmora::gtk_desktop
