// The GTK desktop module's entry and its GTK thread: the one function the
// program looks up in libvelmora_gtk.so, the thread that starts GTK and runs
// its loop, and the jobs other threads hand that thread and wait for. Built
// as its own shared object so that only runs with a display load GTK and
// WebKit.
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "gtk_desktop/gtk_backend_module.hpp"
#include "gtk_desktop/gtk_native_windows_module.hpp"

namespace velmora::gtk_desktop {

GtkNativeWindows::~GtkNativeWindows() {
  run_on_gtk_thread([this] {
    check_gtk_thread("~GtkNativeWindows");
    for (auto& [label, window] : windows_) {
      g_signal_handlers_disconnect_by_data(window->window, window.get());
      g_signal_handlers_disconnect_by_data(window->view, window.get());
      disconnect_web_view_hooks(window->view, window->hooks);
      destroy_widgets(*window);
    }
    windows_.clear();
    full_screen_watch_.stop();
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

std::string GtkNativeWindows::start() {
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
    // Nothing else reaches this object's GTK state before start() returns.
    gtk_state_owner_.bind_to_this_thread();
    drag_and_drop_.bind_to_this_thread();
    key_grabs_.bind_to_this_thread();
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
    memory_watch_.start(outside_page_process_mark(), kOutsidePageMemoryMiB);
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

bool GtkNativeWindows::run_on_gtk_thread(std::function<void()> fn) {
  return run_job(std::move(fn), G_PRIORITY_DEFAULT);
}

// Runs `fn` on the GTK thread at `priority` and waits for it; false when
// the loop has ended (then `fn` never runs).
bool GtkNativeWindows::run_job(std::function<void()> fn, int priority) {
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
