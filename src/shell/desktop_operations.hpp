#pragma once
// What every operation of the window system runs through, the desktop's and
// a Window handle's alike: the event loop it runs on, the window system
// (model) it acts on, the journal it is written to, the failures it can be
// made to show, and the web views behind the windows' pages. Desktop builds
// the rest of the window system on it; a Window handle needs no more.
//
// Invariant: the model and the web-view map are touched only by a thread
// holding the loop role (checked at their entry points); every other thread
// reaches them through call(), which forwards to the loop and waits.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "platform/web_view.hpp"
#include "shell/event_loop.hpp"
#include "shell/failure_injector.hpp"
#include "shell/journal.hpp"
#include "shell/virtual_desktop.hpp"

namespace velmora::shell {

class DesktopOperations {
 public:
  DesktopOperations(const DesktopOperations&) = delete;
  DesktopOperations& operator=(const DesktopOperations&) = delete;

  // Runs `fn(VirtualDesktop&)` on the loop as the operation `operation` on
  // `label`: an injected failure stops it first, and the outcome is journaled
  // with `detail`; then the window events it raised reach their handlers.
  // `fn` returns a core::Result.
  template <class F>
  auto call(std::string_view operation, std::string_view label, core::Json detail, F&& fn)
      -> std::invoke_result_t<F&, VirtualDesktop&>;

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

  // The desktop's raw keyboard input (the window system's; the virtual
  // desktop's refuses every registration). Safe from any thread.
  std::shared_ptr<platform::RawKeyboardInput> keyboard_input() const { return model_->keyboard_input(); }

  Journal& journal() { return journal_; }
  FailureInjector& failures() { return failures_; }

 protected:
  // Starts `model` on `loop`; changes the window system reports itself are
  // applied on the loop, and the events they raise delivered there.
  DesktopOperations(EventLoop& loop, std::unique_ptr<VirtualDesktop> model);
  ~DesktopOperations() = default;

  // Runs on the loop: hands the events the model raised to their handlers.
  void deliver_window_events();
  // The web views by window label, to a caller holding the loop role (checked).
  auto& webviews(std::string_view entry) {
    loop_.check_loop_role("Desktop", entry);
    return webviews_;
  }

  EventLoop& loop_;
  std::unique_ptr<VirtualDesktop> model_;

 private:
  Journal journal_;
  FailureInjector failures_;
  // The loop's: touched only by a thread holding the loop role, through
  // webviews(), which checks it.
  std::map<std::string, std::shared_ptr<platform::WebViewController>, std::less<>> webviews_;
};

template <class F>
auto DesktopOperations::call(std::string_view operation, std::string_view label, core::Json detail, F&& fn)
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
