#pragma once
// The window system of the application: a virtual desktop of monitors and
// windows. Every operation runs on the event loop (calls from other threads
// are forwarded there and awaited, as on a real window system), is written to
// the journal, and can be made to fail on demand through failures().
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "platform/web_view.hpp"
#include "shell/event_loop.hpp"
#include "shell/failure_injector.hpp"
#include "shell/journal.hpp"
#include "shell/monitor.hpp"
#include "shell/virtual_desktop.hpp"
#include "shell/window.hpp"
#include "shell/window_state.hpp"

namespace velmora::shell {

class Desktop {
 public:
  // `monitors` empty means the default layout. `system`, when given, is the
  // window system to use instead of a virtual desktop of those monitors.
  Desktop(EventLoop& loop, std::vector<Monitor> monitors, std::unique_ptr<VirtualDesktop> system = nullptr);
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // Journal operation "create".
  core::Result<Window> create_window(WindowOptions options);
  // Empty when no window has that label.
  std::optional<Window> window(std::string_view label);
  // Labels of the existing windows, in creation order.
  std::vector<std::string> labels();
  // Labels from the frontmost window to the backmost.
  std::vector<std::string> z_order();

  // Journal operations "available_monitors", "primary_monitor",
  // "monitor_from_point", "cursor_position".
  core::Result<std::vector<Monitor>> available_monitors();
  core::Result<std::optional<Monitor>> primary_monitor();
  core::Result<std::optional<Monitor>> monitor_from_point(PhysicalPosition point);
  core::Result<PhysicalPosition> cursor_position();

  // Journal operation "create_region": a region for set_region, made by the
  // window system (and so able to fail there).
  core::Result<RoundedRegion> create_round_rect_region(std::int32_t width, std::int32_t height, std::int32_t ellipse);

  // The web view behind window `label`'s page; null when no window has that
  // label. Each window gets an in-process stand-in (platform::StandInWebView)
  // when it is created.
  std::shared_ptr<platform::WebViewController> webview(std::string_view label);
  // Journal operation "webview": runs `hook` on the loop with the window's
  // web-view controller; "window not found" when no window has that label.
  core::Result<void> with_webview(std::string_view label, std::function<void(platform::WebViewController&)> hook);

  // Messages a window's page posts to the native side (a platform web view's
  // web messages; here sent over the page's events socket, or delivered by
  // tests). Journal operation "on_page_message" adds a handler of window
  // `label`'s messages; "page_message" hands `message` to them, in the order
  // they were added, on the loop. Both fail with "window not found".
  using PageMessageHandler = std::function<void(const core::Json& message)>;
  core::Result<void> on_page_message(std::string_view label, PageMessageHandler handler);
  core::Result<void> deliver_page_message(std::string_view label, core::Json message);

  // The desktop's raw keyboard input (the window system's; the virtual
  // desktop's refuses every registration). Safe from any thread.
  std::shared_ptr<platform::RawKeyboardInput> keyboard_input() const { return model_->keyboard_input(); }

  // For tests: move the pointer, or plug monitors in and out.
  void set_cursor_position(PhysicalPosition point);
  void set_monitors(std::vector<Monitor> monitors);

  Journal& journal() { return journal_; }
  FailureInjector& failures() { return failures_; }

  // Runs `fn(VirtualDesktop&)` on the loop as the operation `operation` on
  // `label`: an injected failure stops it first, and the outcome is journaled
  // with `detail`; then the window events it raised reach their handlers.
  // `fn` returns a core::Result.
  template <class F>
  auto call(std::string_view operation, std::string_view label, core::Json detail, F&& fn)
      -> std::invoke_result_t<F&, VirtualDesktop&>;

 private:
  // Runs on the loop: hands the events the model raised to their handlers.
  void deliver_window_events();
  // The maps below, to a caller holding the loop role (checked).
  auto& webviews(std::string_view entry) {
    loop_.check_loop_role("Desktop", entry);
    return webviews_;
  }
  auto& page_message_handlers(std::string_view entry) {
    loop_.check_loop_role("Desktop", entry);
    return page_message_handlers_;
  }

  EventLoop& loop_;
  std::unique_ptr<VirtualDesktop> model_;
  Journal journal_;
  FailureInjector failures_;
  // The loop's: touched only by a thread holding the loop role, through the
  // accessors above, which check it.
  std::map<std::string, std::shared_ptr<platform::WebViewController>, std::less<>> webviews_;
  std::map<std::string, std::vector<PageMessageHandler>, std::less<>> page_message_handlers_;
};

template <class F>
auto Desktop::call(std::string_view operation, std::string_view label, core::Json detail, F&& fn)
    -> std::invoke_result_t<F&, VirtualDesktop&> {
  using R = std::invoke_result_t<F&, VirtualDesktop&>;
  auto outcome = loop_.run_on_loop_and_wait([&]() -> R {
    R result = [&]() -> R {
      VELMORA_TRY(failures_.check(operation, label));
      return fn(*model_);
    }();
    journal_.record(JournalEntry{std::string(operation), std::string(label), std::move(detail),
                                 result ? std::nullopt : std::optional<std::string>(result.error())});
    deliver_window_events();
    return result;
  });
  VELMORA_TRY(outcome);
  return std::move(*outcome);
}

}  // namespace velmora::shell
