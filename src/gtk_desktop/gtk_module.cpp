// The GTK desktop module: native_windows.hpp over GTK 3 and WebKitGTK 4.1.
// Built as its own shared object (libvelmora_gtk.so) so that only runs with
// a display load GTK and WebKit. Every GTK call happens on the one thread
// this module starts; the interface's methods hop there and wait.
#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <type_traits>

#include "core/deadline.hpp"
#include "gtk_desktop/gtk_backend_module.hpp"
#include "gtk_desktop/gtk_screen_module.hpp"
#include "gtk_desktop/gtk_web_view_hooks_module.hpp"
#include "gtk_desktop/gtk_downloads_module.hpp"
#include "gtk_desktop/gtk_clipboard_module.hpp"
#include "gtk_desktop/gtk_drag_and_drop_module.hpp"
#include "gtk_desktop/gtk_key_grabs_module.hpp"
#include "gtk_desktop/gtk_browser_tab_module.hpp"
#include "gtk_desktop/gtk_monitor_watch_module.hpp"
#include "gtk_desktop/gtk_page_box_module.hpp"
#include "gtk_desktop/gtk_page_tools_module.hpp"
#include "gtk_desktop/gtk_web_contexts_module.hpp"
#include "gtk_desktop/native_windows.hpp"

namespace velmora::gtk_desktop {
namespace {

constexpr const char* kNoWindowText = "window not found";
constexpr const char* kDisplayGoneText = "the display is gone";
// How long a move with the pointer waits for the press holding the button to
// reach the window, and how often it looks.
constexpr auto kPressWait = std::chrono::milliseconds(1000);
constexpr auto kPressPoll = std::chrono::milliseconds(10);
// How long place() waits for the window system to report a requested
// geometry, and how often it looks.
constexpr auto kPlacementWait = std::chrono::milliseconds(1500);
constexpr auto kPlacementPoll = std::chrono::milliseconds(20);

struct GtkPageWindow {
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  // Whether the window shows the application's own pages (its first address
  // is one): only such a window is served the application's scheme.
  bool own_pages = true;
  // Where the window was placed while hidden (GTK pixels), until it shows.
  std::optional<std::pair<int, int>> placed_while_hidden;
  class GtkNativeWindows* owner = nullptr;
  WebViewHooks hooks;
  // Where the window was first asked to be: on native Wayland, where no
  // move is ever carried out, only a request at this position (a change of
  // size alone) can succeed.
  std::int32_t asked_x = 0;
  std::int32_t asked_y = 0;
};

std::int32_t to_physical(double value, int scale) { return static_cast<std::int32_t>(std::lround(value * scale)); }
std::int32_t to_gtk(std::int32_t value, int scale) {
  return static_cast<std::int32_t>(std::lround(static_cast<double>(value) / std::max(scale, 1)));
}

NativeRect physical(const GdkRectangle& rect, int scale) {
  return {to_physical(rect.x, scale), to_physical(rect.y, scale), to_physical(rect.width, scale),
          to_physical(rect.height, scale)};
}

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

// Whether the view shows one of the application's own pages, whose address
// is kNativePageOrigin followed by "/".
bool shows_app_page(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri != nullptr && std::string_view(uri).starts_with(std::string(kNativePageOrigin) + "/");
}

class GtkNativeWindows final : public NativeWindows {
 public:
  explicit GtkNativeWindows(NativeHost host) : host_(std::move(host)) {}

  ~GtkNativeWindows() override {
    run_on_gtk_thread([this] {
      for (auto& [label, window] : windows_) {
        g_signal_handlers_disconnect_by_data(window->window, window.get());
        g_signal_handlers_disconnect_by_data(window->view, window.get());
        disconnect_web_view_hooks(window->view, window->hooks);
        gtk_widget_destroy(GTK_WIDGET(window->window));
      }
      windows_.clear();
      key_grabs_.release_all();
      gtk_main_quit();
    });
    // The GTK thread stays until the process ends (see start()): once its
    // loop has ended nothing of it is used any more.
    if (thread_.joinable()) {
      loop_ended_.wait();
      thread_.detach();
    }
  }

  std::string start() {
    std::promise<std::string> started;
    auto ready = started.get_future();
    std::promise<void> ended;
    loop_ended_ = ended.get_future();
    thread_ = std::thread([this, &started, ended = std::move(ended)]() mutable {
      choose_display_backend();
      if (!gtk_init_check(nullptr, nullptr)) {
        started.set_value("GTK cannot open the display");
        return;
      }
      gtk_thread_ = std::this_thread::get_id();
      // This thread owns the main context from now on, and keeps it after the
      // loop ends: g_main_context_invoke would otherwise run a job at once on
      // a calling thread that could acquire the context (before the loop
      // starts, or after it ended), off the GTK thread.
      g_main_context_acquire(g_main_context_default());
      screen_ = screen_access();
      monitor_watch_.start([this] {
        if (host_.window_event) host_.window_event({}, NativeWindowEvent{NativeWindowEventKind::MonitorsChanged, {}, {}});
      });
      contexts_.start(host_.front_end_data_folder, on_scheme_request, G_CALLBACK(on_download_started), this);
      loop_running_ = true;
      started.set_value({});
      gtk_main();
      // Nothing dispatches queued jobs from here on: their waiters give up.
      loop_running_ = false;
      ended.set_value();
      // WebKit takes this thread for its main thread, and when such a thread
      // exits, its clean-up may wait for ever for its own processes. So the
      // thread never exits: it waits, idle, until the process ends, and
      // WebKit's page processes end with the process.
      std::promise<void> never;
      never.get_future().wait();
    });
    std::string error = ready.get();
    if (!error.empty()) thread_.join();
    return error;
  }

  bool run_on_gtk_thread(std::function<void()> fn) override { return run_job(std::move(fn), G_PRIORITY_DEFAULT); }

  // Runs `fn` on the GTK thread at `priority` and waits for it; false when
  // the loop has ended (then `fn` never runs).
  bool run_job(std::function<void()> fn, int priority) {
    if (std::this_thread::get_id() == gtk_thread_) {
      fn();
      return true;
    }
    if (!loop_running_) return false;
    struct Job {
      std::function<void()> fn;
      std::promise<void> done;
    };
    auto* job = new Job{std::move(fn), {}};
    auto finished = job->done.get_future();
    g_main_context_invoke_full(
        nullptr, priority,
        [](gpointer data) -> gboolean {
          auto* queued = static_cast<Job*>(data);
          queued->fn();
          queued->done.set_value();
          return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<Job*>(data); });
    // A job queued as the loop ends is never run; its waiter must not wait
    // for ever (the program is ending, and its window calls come to nothing).
    while (finished.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
      if (!loop_running_) return false;
    }
    return true;
  }

  // --- monitors and pointer

  std::vector<NativeMonitor> monitors() override {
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

  std::optional<std::pair<std::int32_t, std::int32_t>> cursor_position() override {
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

  // --- windows

  std::string create(const NativeWindowSpec& spec) override { return create_window(spec, nullptr); }

  std::string create_window(const NativeWindowSpec& spec, NativeBrowserTab* tab) {
    std::string error;
    run_on_gtk_thread([&] {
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
      page->asked_x = spec.rect.x;
      page->asked_y = spec.rect.y;
      GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      page->window = GTK_WINDOW(window);
      if (owner) gtk_window_set_transient_for(page->window, owner);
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
      resize(*page, to_gtk(spec.rect.width, scale), to_gtk(spec.rect.height, scale));
      gtk_window_move(page->window, to_gtk(spec.rect.x, scale), to_gtk(spec.rect.y, scale));
      apply_min_size(*page, spec.min_width, spec.min_height);

      if (tab) {
        page->view = make_browser_tab_view(std::move(*tab));
      } else {
        WebKitUserContentManager* content = webkit_user_content_manager_new();
        // The page's calls arrive as JSON text on this channel.
        g_signal_connect(content, (std::string("script-message-received::") + kNativeMessageHandler).c_str(),
                         G_CALLBACK(on_script_message), page.get());
        webkit_user_content_manager_register_script_message_handler(content, kNativeMessageHandler);
        page->view = page->own_pages ? contexts_.new_front_end_view(content)
                                     : contexts_.new_outside_view(spec.data_folder, content);
        g_object_unref(content);
      }
      drag_and_drop_.watch(spec.label, page->view);
      if (spec.transparent) {
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(page->view, &clear);
      }
      g_signal_connect(page->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), page.get());
      page->hooks.emit = [this, window = page.get()](const NativeWindowEvent& event) { emit(*window, event); };
      page->hooks.outside_pages = !page->own_pages;
      // A browser tab's own filters and reports are its module's; the hooks
      // are for the application's pages.
      if (!tab) connect_web_view_hooks(page->view, page->hooks);
      g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), page.get());
      g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), page.get());
      GtkWidget* box = new_page_box();
      gtk_container_add(GTK_CONTAINER(box), GTK_WIDGET(page->view));
      gtk_container_add(GTK_CONTAINER(window), box);
      gtk_widget_show(GTK_WIDGET(page->view));
      gtk_widget_show(box);
      webkit_web_view_load_uri(page->view, spec.url.c_str());
      if (spec.fullscreen) gtk_window_fullscreen(page->window);
      if (spec.visible) gtk_widget_show(window);
      windows_[spec.label] = std::move(page);
    });
    return error;
  }

  std::string destroy(const std::string& label) override {
    return with_window(label, [&](GtkPageWindow& page) {
      std::unique_ptr<GtkPageWindow> owned = std::move(windows_[label]);
      windows_.erase(label);
      g_signal_handlers_disconnect_by_data(page.window, &page);
      g_signal_handlers_disconnect_by_data(page.view, &page);
      disconnect_web_view_hooks(page.view, page.hooks);
      gtk_widget_destroy(GTK_WIDGET(page.window));
    });
  }

  std::string set_visible(const std::string& label, bool visible) override {
    return with_window(label, [&](GtkPageWindow& page) {
      if (visible) {
        gtk_widget_show(GTK_WIDGET(page.window));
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
      }
      gdk_display_flush(gdk_display_get_default());
    });
  }

  std::string focus(const std::string& label) override {
    return with_window(label, [&](GtkPageWindow& page) { gtk_window_present(page.window); });
  }

  std::string set_minimized(const std::string& label, bool minimized) override {
    return with_window(label, [&](GtkPageWindow& page) {
      if (minimized) {
        gtk_window_iconify(page.window);
      } else {
        gtk_window_deiconify(page.window);
      }
    });
  }

  std::string set_maximized(const std::string& label, bool maximized) override {
    return with_window(label, [&](GtkPageWindow& page) {
      if (maximized) {
        gtk_window_maximize(page.window);
      } else {
        gtk_window_unmaximize(page.window);
      }
    });
  }

  std::optional<NativeRect> place(const std::string& label, NativeRect rect, NativePlacement asked,
                                  std::string& error) override {
    bool mapped = false;
    bool position_refused = false;
    error = with_window(label, [&](GtkPageWindow& page) {
      position_refused = screen_.native_wayland && asked != NativePlacement::Size &&
                         (rect.x != page.asked_x || rect.y != page.asked_y);
      const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(page.window));
      gtk_window_move(page.window, to_gtk(rect.x, scale), to_gtk(rect.y, scale));
      resize(page, std::max(1, to_gtk(rect.width, scale)), std::max(1, to_gtk(rect.height, scale)));
      gdk_display_flush(gdk_display_get_default());
      mapped = gtk_widget_get_mapped(GTK_WIDGET(page.window));
      if (!mapped) page.placed_while_hidden = std::pair{to_gtk(rect.x, scale), to_gtk(rect.y, scale)};
    });
    if (!error.empty()) return std::nullopt;
    // The window system applies the request when it gets to it; a hidden
    // window takes it when shown.
    std::optional<NativeRect> now = geometry(label);
    const core::Deadline deadline(kPlacementWait);
    // A refused position is never reported: only the size is waited for.
    const auto settled = [&] {
      return position_refused ? now->width == rect.width && now->height == rect.height
                              : placed_as_asked(*now, rect, asked);
    };
    while (mapped && now && !settled() && !deadline.expired()) {
      std::this_thread::sleep_for(kPlacementPoll);
      now = geometry(label);
    }
    if (!now) {
      error = kNoWindowText;
    } else if (position_refused) {
      error = wayland_placement_refused_text(rect, *now);
    }
    return now;
  }

  std::optional<NativeRect> geometry(const std::string& label) override {
    std::optional<NativeRect> rect;
    (void)with_window(label, [&](GtkPageWindow& page) {
      const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(page.window));
      int x = 0;
      int y = 0;
      int width = 0;
      int height = 0;
      gtk_window_get_position(page.window, &x, &y);
      gtk_window_get_size(page.window, &width, &height);
      rect = NativeRect{to_physical(x, scale), to_physical(y, scale), to_physical(width, scale),
                        to_physical(height, scale)};
    });
    return rect;
  }

  std::string set_min_size(const std::string& label, std::int32_t width, std::int32_t height) override {
    return with_window(label, [&](GtkPageWindow& page) { apply_min_size(page, width, height); });
  }

  std::string set_title(const std::string& label, const std::string& title) override {
    return with_window(label, [&](GtkPageWindow& page) { gtk_window_set_title(page.window, title.c_str()); });
  }

  std::string set_always_on_top(const std::string& label, bool on) override {
    if (on && screen_.native_wayland) return kWaylandKeepAboveText;
    return with_window(label, [&](GtkPageWindow& page) { gtk_window_set_keep_above(page.window, on); });
  }

  std::string set_skip_taskbar(const std::string& label, bool on) override {
    return with_window(label, [&](GtkPageWindow& page) { gtk_window_set_skip_taskbar_hint(page.window, on); });
  }

  std::string set_resizable(const std::string& label, bool on) override {
    return with_window(label, [&](GtkPageWindow& page) {
      int width = 0;
      int height = 0;
      gtk_window_get_size(page.window, &width, &height);
      gtk_window_set_resizable(page.window, on);
      resize(page, width, height);
    });
  }

  std::string set_decorations(const std::string& label, bool on) override {
    return with_window(label, [&](GtkPageWindow& page) { gtk_window_set_decorated(page.window, on); });
  }

  std::string set_pass_through(const std::string& label, bool on) override {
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

  std::string set_rounded_region(const std::string& label, std::int32_t width, std::int32_t height,
                                 std::int32_t ellipse) override {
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

  std::uint64_t native_id(const std::string& label) override {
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

  std::vector<std::string> stacking_order() override {
    std::vector<std::string> order;
    run_on_gtk_thread([&] {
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

  void run_script(const std::string& label, std::string script) override {
    queue_script(label, std::move(script), false);
  }

  void run_app_page_script(const std::string& label, std::string script) override {
    queue_script(label, std::move(script), true);
  }

  // Not awaited: the caller (an answer or an event on its way) needs no result.
  void queue_script(const std::string& label, std::string script, bool app_pages_only) {
    struct Job {
      GtkNativeWindows* self;
      std::string label;
      std::string script;
      bool app_pages_only;
    };
    auto* job = new Job{this, label, std::move(script), app_pages_only};
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* queued = static_cast<Job*>(data);
          auto found = queued->self->windows_.find(queued->label);
          if (found != queued->self->windows_.end() &&
              (!queued->app_pages_only || shows_app_page(found->second->view))) {
            webkit_web_view_evaluate_javascript(found->second->view, queued->script.data(),
                                                static_cast<gssize>(queued->script.size()), nullptr, nullptr, nullptr,
                                                nullptr, nullptr);
          }
          return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<Job*>(data); });
  }

  std::string load(const std::string& label, const std::string& url) override {
    return with_window(label, [&](GtkPageWindow& page) { webkit_web_view_load_uri(page.view, url.c_str()); });
  }

  std::string reload(const std::string& label) override {
    return with_window(label, [&](GtkPageWindow& page) {
      // After its page process ended the view has no page to reload: it
      // loads its address again, in a new process.
      const char* uri = webkit_web_view_get_uri(page.view);
      if (uri && *uri) {
        const std::string again = uri;
        webkit_web_view_load_uri(page.view, again.c_str());
      } else {
        webkit_web_view_reload(page.view);
      }
    });
  }

  std::string set_zoom(const std::string& label, double zoom) override {
    return with_window(label, [&](GtkPageWindow& page) { webkit_web_view_set_zoom_level(page.view, zoom); });
  }

  std::string toggle_developer_tools(const std::string& label) override {
    return with_window(label, [](GtkPageWindow& page) { return gtk_desktop::toggle_developer_tools(page.view, page.hooks); });
  }

  std::string set_page_background(const std::string& label, std::optional<NativeColor> color) override {
    return with_window(label, [&](GtkPageWindow& page) { gtk_desktop::set_page_background(page.view, color); });
  }

  // --- dialogs

  NativeDialogAnswer pick(const std::string& parent, const NativePickerSpec& spec) override {
    NativeDialogAnswer answer;
    const bool ran = run_on_gtk_thread([&] {
      if (dialogs_closed_) {
        answer.outcome = NativeDialogOutcome::Closed;
        return;
      }
      GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
      if (spec.kind == NativePickerKind::Folder) action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
      if (spec.kind == NativePickerKind::Save) action = GTK_FILE_CHOOSER_ACTION_SAVE;
      GtkFileChooserNative* chooser =
          gtk_file_chooser_native_new(spec.title.c_str(), parent_window(parent), action, nullptr, nullptr);
      GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
      gtk_file_chooser_set_select_multiple(files, spec.kind == NativePickerKind::OpenFiles);
      if (spec.kind == NativePickerKind::Save) {
        gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
        if (!spec.default_name.empty()) gtk_file_chooser_set_current_name(files, spec.default_name.c_str());
      }
      if (!spec.folder.empty()) {
        gtk_file_chooser_set_current_folder(files, spec.folder.c_str());
      } else if (spec.kind == NativePickerKind::Folder) {
        // Left to itself GTK's chooser opens in its list of recent files,
        // where no folder can be chosen (a typed path never enables Open):
        // a folder picker without a folder of its own opens in the home folder.
        gtk_file_chooser_set_current_folder(files, g_get_home_dir());
      }
      for (const auto& [name, patterns] : spec.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, name.c_str());
        for (const std::string& pattern : patterns) gtk_file_filter_add_pattern(filter, pattern.c_str());
        gtk_file_chooser_add_filter(files, filter);
      }
      open_pickers_.push_back(GTK_NATIVE_DIALOG(chooser));
      const gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser));
      std::erase(open_pickers_, GTK_NATIVE_DIALOG(chooser));
      if (dialogs_closed_) {
        answer.outcome = NativeDialogOutcome::Closed;
      } else if (response == GTK_RESPONSE_ACCEPT) {
        answer.outcome = NativeDialogOutcome::Chosen;
        GSList* chosen = gtk_file_chooser_get_filenames(files);
        for (GSList* item = chosen; item; item = item->next) {
          answer.paths.emplace_back(static_cast<char*>(item->data));
          g_free(item->data);
        }
        g_slist_free(chosen);
      } else {
        answer.outcome = NativeDialogOutcome::Cancelled;
      }
      g_object_unref(chooser);
    });
    if (!ran) answer.outcome = NativeDialogOutcome::Unavailable;
    return answer;
  }

  NativeDialogAnswer ask(const std::string& parent, const std::string& title, const std::string& message,
                         const std::string& yes_label, const std::string& no_label) override {
    NativeDialogAnswer answer;
    const bool ran = run_on_gtk_thread([&] {
      if (dialogs_closed_) {
        answer.outcome = NativeDialogOutcome::Closed;
        return;
      }
      GtkWidget* dialog = gtk_message_dialog_new(parent_window(parent), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                                 GTK_BUTTONS_NONE, "%s", message.c_str());
      gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
      gtk_dialog_add_buttons(GTK_DIALOG(dialog), no_label.c_str(), GTK_RESPONSE_NO, yes_label.c_str(),
                             GTK_RESPONSE_YES, nullptr);
      // Enter gives the answer that changes nothing.
      gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_NO);
      open_messages_.push_back(GTK_DIALOG(dialog));
      const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
      std::erase(open_messages_, GTK_DIALOG(dialog));
      gtk_widget_destroy(dialog);
      if (dialogs_closed_) {
        answer.outcome = NativeDialogOutcome::Closed;
      } else if (response == GTK_RESPONSE_YES || response == GTK_RESPONSE_NO) {
        answer.outcome = NativeDialogOutcome::Chosen;
        answer.yes = response == GTK_RESPONSE_YES;
      } else {
        answer.outcome = NativeDialogOutcome::Cancelled;
      }
    });
    if (!ran) answer.outcome = NativeDialogOutcome::Unavailable;
    return answer;
  }

  void close_dialogs() override {
    run_on_gtk_thread([&] {
      dialogs_closed_ = true;
      // Each open dialog runs a loop of its own inside an earlier job on
      // this thread; ending the dialog ends that loop, and its job answers.
      for (GtkNativeDialog* picker : open_pickers_) gtk_native_dialog_hide(picker);
      for (GtkDialog* message : open_messages_) gtk_dialog_response(message, GTK_RESPONSE_DELETE_EVENT);
      drag_and_drop_.cancel_drags();
    });
  }

  // --- the screen, the pet window's move and the keyboard watcher (gtk_screen_module.hpp)

  std::string capture_screen(NativeRect area, std::vector<std::uint8_t>& rgba) override {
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
  std::string begin_move_drag(const std::string& label) override { return begin_drag(label, std::nullopt); }

  std::string begin_resize_drag(const std::string& label, NativeWindowEdge edge) override {
    static constexpr GdkWindowEdge kEdges[] = {
        GDK_WINDOW_EDGE_NORTH, GDK_WINDOW_EDGE_NORTH_EAST, GDK_WINDOW_EDGE_EAST, GDK_WINDOW_EDGE_SOUTH_EAST,
        GDK_WINDOW_EDGE_SOUTH, GDK_WINDOW_EDGE_SOUTH_WEST, GDK_WINDOW_EDGE_WEST, GDK_WINDOW_EDGE_NORTH_WEST};
    return begin_drag(label, kEdges[static_cast<int>(edge)]);
  }

  std::string begin_drag(const std::string& label, std::optional<GdkWindowEdge> resize_edge) {
    const core::Deadline deadline(kPressWait);
    for (;;) {
      bool press_pending = false;
      run_on_gtk_thread([] { gdk_display_sync(gdk_display_get_default()); });
      const std::string error = with_window(
          label, [&](GtkPageWindow& page) { return begin_pointer_drag(page.window, resize_edge, press_pending); },
          G_PRIORITY_DEFAULT_IDLE);
      if (!press_pending || deadline.expired()) return error;
      std::this_thread::sleep_for(kPressPoll);
    }
  }

  std::uint64_t watch_keys(std::function<void()> on_key, std::string& error) override {
    return key_watches_.watch(screen_, std::move(on_key), error);
  }

  void unwatch_keys(std::uint64_t watch) override { key_watches_.unwatch(watch); }

  // --- global shortcuts (gtk_key_grabs.cpp)

  // On a Wayland session XWayland hears only the keys typed into X programs,
  // so a key grab there would be a shortcut that mostly never fires: the
  // session's portal registers them instead.
  bool grabs_keys() override { return !screen_.x11_display.empty() && !screen_.wayland; }

  std::string grab_key(const std::string& keysym, std::uint8_t modifiers) override {
    std::string error = kDisplayGoneText;
    run_on_gtk_thread([&] { error = key_grabs_.grab(keysym, modifiers); });
    return error;
  }

  std::string release_key(const std::string& keysym, std::uint8_t modifiers) override {
    std::string error = kDisplayGoneText;
    run_on_gtk_thread([&] { error = key_grabs_.release(keysym, modifiers); });
    return error;
  }

  void set_key_grab_listener(NativeKeyGrabListener listener) override {
    run_on_gtk_thread([&] { key_grabs_.set_listener(std::move(listener)); });
  }

  // --- the clipboard (gtk_clipboard_owner.cpp)

  std::string set_clipboard(std::vector<std::pair<std::string, std::string>> offer) override {
    return set_clipboard_through(*this, std::move(offer));
  }
  std::optional<std::vector<std::string>> clipboard_types(std::chrono::milliseconds limit) override {
    return clipboard_types_through(*this, limit);
  }
  std::optional<std::string> clipboard_data(const std::string& type, std::chrono::milliseconds limit) override {
    return clipboard_data_through(*this, type, limit);
  }

  // --- web view hooks (gtk_web_view_hooks.cpp)

  std::string set_request_filter(const std::string& label, NativeRequestKind kind, NativeRequestFilter allow) override {
    return with_window(label, [&](GtkPageWindow& page) { gtk_desktop::set_request_filter(page.hooks, kind, allow); });
  }

  std::string add_initialization_script(const std::string& label, const std::string& script) override {
    return with_window(label, [&](GtkPageWindow& page) { gtk_desktop::add_initialization_script(page.view, script); });
  }

  std::string set_web_setting(const std::string& label, NativeWebSetting setting, bool on) override {
    return with_window(label,
                       [&](GtkPageWindow& page) { gtk_desktop::set_web_setting(page.view, page.hooks, setting, on); });
  }

  std::optional<std::string> page_address(const std::string& label) override {
    std::optional<std::string> address;
    (void)with_window(label, [&](GtkPageWindow& page) {
      const char* uri = webkit_web_view_get_uri(page.view);
      address = uri ? uri : "";
    });
    return address;
  }

  std::string step_history(const std::string& label, bool forward) override {
    return with_window(label, [&](GtkPageWindow& page) {
      if (forward) {
        webkit_web_view_go_forward(page.view);
      } else {
        webkit_web_view_go_back(page.view);
      }
    });
  }

  // --- drag and drop (gtk_drag_and_drop.cpp)

  void set_drop_handler(NativeDropHandler handler) override {
    run_on_gtk_thread([&] { drag_and_drop_.set_handler(std::move(handler)); });
  }

  std::string drag_files(const std::string& label, const std::vector<std::string>& uris,
                         std::optional<NativeDragHome> home) override {
    std::string error = kNoWindowText;
    const bool ran = run_on_gtk_thread([&] {
      auto found = windows_.find(label);
      if (found == windows_.end()) found = windows_.find("main");
      if (found != windows_.end()) error = drag_and_drop_.drag_files(GTK_WIDGET(found->second->window), uris, home);
    });
    return ran ? error : kDisplayGoneText;
  }

  // --- workbench browser tabs

  std::string create_browser_tab(const NativeWindowSpec& spec, NativeBrowserTab tab) override {
    return create_window(spec, &tab);
  }

  std::string evaluate(const std::string& label, std::string script, NativeScriptDone done) override {
    return with_window(label, [&](GtkPageWindow& page) {
      browser_tab_evaluate(page.view, std::move(script), std::move(done));
    });
  }

  std::string add_user_script(const std::string& label, std::string script) override {
    return with_window(label, [&](GtkPageWindow& page) { browser_tab_add_user_script(page.view, script); });
  }

 private:
  // Runs `fn` on the GTK thread at `priority` with the window called
  // `label`, and gives what `fn` answers (or "" when it answers nothing);
  // an error when there is no such window or the loop has ended.
  template <class F>
  std::string with_window(const std::string& label, F&& fn, int priority = G_PRIORITY_DEFAULT) {
    std::string error;
    const bool ran = run_job(
        [&] {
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
    auto found = windows_.find(label);
    return found == windows_.end() ? nullptr : found->second->window;
  }

  // A window the user may not resize keeps the size it asks for (GTK gives
  // it no other), so the program's size goes there; a resizable one is
  // resized and may then be resized by the user.
  static void resize(GtkPageWindow& page, int width, int height) {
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

  static void apply_min_size(GtkPageWindow& page, std::int32_t width, std::int32_t height) {
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(page.window));
    GdkGeometry hints{};
    hints.min_width = to_gtk(width, scale);
    hints.min_height = to_gtk(height, scale);
    gtk_window_set_geometry_hints(page.window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }

  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto* self = static_cast<GtkNativeWindows*>(data);
    WebKitWebView* view = webkit_download_get_web_view(download);
    for (const auto& [label, page] : self->windows_) {
      if (page->view == view) return save_download(download, page->hooks, self->host_);
    }
    webkit_download_cancel(download);  // no window of ours asked for it
  }

  void emit(const GtkPageWindow& page, NativeWindowEvent event) {
    if (host_.window_event) host_.window_event(page.label, event);
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkNativeWindows*>(data);
    std::string path = webkit_uri_scheme_request_get_path(request);
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    // Served to the windows of the application's own pages only: an outside
    // page never gets the front end, not even as a resource of its own page.
    WebKitWebView* asking = webkit_uri_scheme_request_get_web_view(request);
    const bool own = std::ranges::any_of(self->windows_, [&](const auto& one) {
      return one.second->view == asking && one.second->own_pages;
    });
    std::optional<NativeAsset> asset = own && self->host_.asset ? self->host_.asset(path) : std::nullopt;
    if (!asset) {
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path.c_str());
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    const gsize size = asset->bytes.size();
    GBytes* bytes = g_bytes_new(asset->bytes.data(), size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_content_type(response, asset->mime_type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* page = static_cast<GtkPageWindow*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    std::string message = text ? text : "";
    g_free(text);
    const char* uri = webkit_web_view_get_uri(page->view);
    if (page->owner->host_.page_message) page->owner->host_.page_message(page->label, uri ? uri : "", std::move(message));
  }

  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* page = static_cast<GtkPageWindow*>(data);
    const NativeProcessEnd end = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? NativeProcessEnd::Crashed
                                 : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? NativeProcessEnd::OutOfMemory
                                                                                      : NativeProcessEnd::Terminated;
    page->owner->emit(*page, NativeWindowEvent{NativeWindowEventKind::WebProcessFailed, {}, {}, end});
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* page = static_cast<GtkPageWindow*>(data);
    page->owner->emit(*page, NativeWindowEvent{NativeWindowEventKind::CloseRequested, {}, {}});
    return TRUE;  // the application decides, and destroys the window itself
  }

  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
    auto* page = static_cast<GtkPageWindow*>(data);
    const int scale = gtk_widget_get_scale_factor(widget);
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    gtk_window_get_position(page->window, &x, &y);
    gtk_window_get_size(page->window, &width, &height);
    page->owner->emit(*page, NativeWindowEvent{NativeWindowEventKind::Configured,
                                               NativeRect{to_physical(x, scale), to_physical(y, scale),
                                                          to_physical(width, scale), to_physical(height, scale)},
                                               {}});
    return FALSE;
  }

  NativeHost host_;
  ScreenAccess screen_;  // set on the GTK thread before start() returns
  KeyWatches key_watches_;
  MonitorWatch monitor_watch_;  // on the GTK thread only
  std::thread thread_;
  std::future<void> loop_ended_;
  std::thread::id gtk_thread_;
  std::atomic<bool> loop_running_{false};
  // Touched on the GTK thread only.
  bool dialogs_closed_ = false;
  std::vector<GtkNativeDialog*> open_pickers_;
  std::vector<GtkDialog*> open_messages_;
  PageWebContexts contexts_;
  // Touched on the GTK thread only.
  std::map<std::string, std::unique_ptr<GtkPageWindow>> windows_;
  GtkDragAndDrop drag_and_drop_;
  KeyGrabs key_grabs_;  // on the GTK thread only
};

}  // namespace
}  // namespace velmora::gtk_desktop

extern "C" __attribute__((visibility("default"))) velmora::gtk_desktop::NativeWindows*
velmora_gtk_open_native_windows(velmora::gtk_desktop::NativeHost host, std::string* error) {
  auto windows = std::make_unique<velmora::gtk_desktop::GtkNativeWindows>(std::move(host));
  std::string failed = windows->start();
  if (!failed.empty()) {
    if (error) *error = std::move(failed);
    return nullptr;
  }
  return windows.release();
}
