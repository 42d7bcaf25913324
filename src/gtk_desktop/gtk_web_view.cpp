/*
 * Puts a window's real web view behind the application's web-view interface. Calls that set
 * something kept, such as a setting, the zoom, a filter or an initialization script, go to the
 * in-process record first and, unless it refuses, on to the native windows under the window's
 * label. Loading, history and running scripts go to the native windows alone, while size,
 * visibility and handlers stay with the record. Events travel the other way: the native side calls
 * page_event or process_failed, which translate its values and have the record tell the handlers.
 */
#include "gtk_desktop/gtk_web_view.hpp"

#include "gtk_desktop/gtk_browser_tab.hpp"

namespace velmora::gtk_desktop {
namespace {

// The kind a process-failed event carries for a page process that ended
// (its renderer exited), and the reasons: killed from outside, crashed, out
// of memory.
constexpr std::int32_t kRenderProcessExited = 1;
constexpr std::int32_t kReasonTerminated = 2;
constexpr std::int32_t kReasonCrashed = 3;
constexpr std::int32_t kReasonOutOfMemory = 5;

// The web error status a failed navigation reports.
std::int32_t web_error_status(NativeLoadFailure failure) {
  // NoFailure and Other both give 0, so the status alone cannot tell a success from an unknown
  // failure; page_event sends a separate success flag for that.
  switch (failure) {
    case NativeLoadFailure::NoFailure:
    case NativeLoadFailure::Other: return 0;  // unknown
    case NativeLoadFailure::Certificate: return 5;
    case NativeLoadFailure::Unreachable: return 6;
    case NativeLoadFailure::TimedOut: return 7;
    case NativeLoadFailure::Disconnected: return 11;
    case NativeLoadFailure::CannotConnect: return 12;
    case NativeLoadFailure::HostNotFound: return 13;
    case NativeLoadFailure::Cancelled: return 14;
  }
  // Reached only by a value the switch does not name.
  return 0;
}

// The switches of the page: each is kept by the record, and those WebKit
// has reach the view. WebKit offers pages no host objects and no zoom of
// its own on keys or wheel (the zoom is the application's), so those two
// are kept only; pinch zoom has no switch in WebKit.
class GtkWebViewSettings final : public platform::WebViewSettings {
 public:
  GtkWebViewSettings(NativeWindows& native, std::string label, std::shared_ptr<platform::StandInWebView> record)
      : native_(native), label_(std::move(label)), record_(std::move(record)) {}

  platform::WebViewResult<void> set_web_message_enabled(bool on) override {
    // The record's call is an argument, so it has already run when both() starts.
    return both(record_->set_web_message_enabled(on), NativeWebSetting::PageMessages, on);
  }
  platform::WebViewResult<void> set_host_objects_allowed(bool on) override {
    return record_->set_host_objects_allowed(on);
  }
  platform::WebViewResult<void> set_zoom_control_enabled(bool on) override {
    return record_->set_zoom_control_enabled(on);
  }
  platform::WebViewResult<void> set_default_script_dialogs_enabled(bool on) override {
    return both(record_->set_default_script_dialogs_enabled(on), NativeWebSetting::ScriptDialogs, on);
  }
  platform::WebViewResult<void> set_dev_tools_enabled(bool on) override {
    return both(record_->set_dev_tools_enabled(on), NativeWebSetting::DeveloperTools, on);
  }
  bool offers_pinch_zoom_setting() const override { return false; }
  platform::WebViewResult<void> set_pinch_zoom_enabled(bool) override {
    // Agrees with offers_pinch_zoom_setting: a caller that tries anyway gets an error, and nothing
    // is recorded.
    return std::unexpected(platform::WebViewError{platform::kWebViewNoInterface});
  }

 private:
  // `kept` is the record's answer. A refusal is returned as it is and the view is left alone;
  // otherwise the result is the view's own.
  platform::WebViewResult<void> both(platform::WebViewResult<void> kept, NativeWebSetting setting, bool on) {
    if (!kept) return kept;
    return from_native(native_.set_web_setting(label_, setting, on));
  }

  // Held by reference: the native windows must outlive this object, which a caller can keep
  // through its shared pointer longer than the view that made it.
  NativeWindows& native_;
  std::string label_;
  std::shared_ptr<platform::StandInWebView> record_;
};

// Any kind without a case is told as NavigationCompleted, so a new kind of page event needs its
// own case here.
platform::WebViewEventKind event_kind(NativeWindowEventKind kind) {
  switch (kind) {
    case NativeWindowEventKind::NavigationStarting: return platform::WebViewEventKind::NavigationStarting;
    case NativeWindowEventKind::NewWindowRequested: return platform::WebViewEventKind::NewWindowRequested;
    case NativeWindowEventKind::SourceChanged: return platform::WebViewEventKind::SourceChanged;
    default: return platform::WebViewEventKind::NavigationCompleted;
  }
}

}  // namespace

void GtkWebView::process_failed(NativeProcessEnd end) {
  // Any end other than a crash or running out of memory counts as killed from outside.
  const std::int32_t reason = end == NativeProcessEnd::Crashed       ? kReasonCrashed
                              : end == NativeProcessEnd::OutOfMemory ? kReasonOutOfMemory
                                                                     : kReasonTerminated;
  // WebKit does not tell the page process's exit code.
  const platform::ProcessFailedArgs args{kRenderProcessExited, true, reason, std::nullopt};
  // The arguments live on this function's stack, so the pointer is good only until it returns.
  record_->report_process_failed(&args);
  // The shell's own recovery, after the handlers: WebKit leaves the view
  // empty until it loads again, in a new page process.
  (void)native_.reload(label_);
}

void GtkWebView::page_event(const NativeWindowEvent& event) {
  // A host that is not found, for example, arrives as success false with status 13, and a finished
  // load as success true with status 0.
  record_->deliver(platform::WebViewEvent{.kind = event_kind(event.kind),
                                          .uri = event.detail,
                                          .navigation_id = event.navigation_id,
                                          .success = event.load_failure == NativeLoadFailure::NoFailure,
                                          .web_error_status = web_error_status(event.load_failure),
                                          .user_initiated = event.user_initiated});
}

platform::WebViewResult<void> GtkWebView::set_zoom_factor(double factor) {
  // The record goes first: when it refuses the factor, the page keeps the zoom it has.
  if (auto kept = record_->set_zoom_factor(factor); !kept) return kept;
  return from_native(native_.set_zoom(label_, factor));
}

platform::WebViewResult<void> GtkWebView::set_bounds(std::int32_t width, std::int32_t height) {
  // The web view fills its window; the bounds follow the window's size.
  return record_->set_bounds(width, height);
}

platform::WebViewResult<void> GtkWebView::set_visible(bool visible) { return record_->set_visible(visible); }

platform::WebViewResult<std::shared_ptr<platform::WebView>> GtkWebView::core_web_view() {
  // The record decides whether there is a web view to give; its error or null is passed on
  // unchanged.
  if (auto core = record_->core_web_view(); !core || !*core) return core;
  // Hands out this object, not the record's own view, so that later calls reach WebKit. It must
  // already be owned by a shared pointer, or shared_from_this throws.
  return std::shared_ptr<platform::WebView>(shared_from_this());
}

platform::WebViewResult<std::shared_ptr<platform::WebViewSettings>> GtkWebView::settings() {
  auto kept = record_->settings();
  if (!kept || !*kept) return kept;
  // Made on the first request and kept, so later callers share the same settings object.
  if (!settings_) settings_ = std::make_shared<GtkWebViewSettings>(native_, label_, record_);
  return settings_;
}

// Handlers live in the record alone, which is why process_failed and page_event report through it.
platform::WebViewResult<void> GtkWebView::add_process_failed_handler(platform::ProcessFailedHandler handler) {
  return record_->add_process_failed_handler(std::move(handler));
}

platform::WebViewResult<void> GtkWebView::add_event_handler(platform::WebViewEventKind kind,
                                                            platform::WebViewEventHandler handler) {
  return record_->add_event_handler(kind, std::move(handler));
}

platform::WebViewResult<void> GtkWebView::go_back() {
  // The flag is the direction: false steps back, true forward.
  return from_native(native_.step_history(label_, false));
}

platform::WebViewResult<void> GtkWebView::go_forward() {
  return from_native(native_.step_history(label_, true));
}

platform::WebViewResult<void> GtkWebView::set_navigation_filter(platform::NavigationFilter allow) {
  if (auto kept = record_->set_navigation_filter(allow); !kept) return kept;
  NativeRequestFilter native;
  // Drops the second argument, which a navigation filter does not take. An empty `allow` leaves
  // `native` empty too; wrapped in a lambda, it would look like a filter that is set.
  if (allow) native = [allow](const std::string& uri, bool) { return allow(uri); };
  return from_native(native_.set_request_filter(label_, NativeRequestKind::Navigation, std::move(native)));
}

platform::WebViewResult<void> GtkWebView::set_new_window_filter(platform::NewWindowFilter allow) {
  if (auto kept = record_->set_new_window_filter(allow); !kept) return kept;
  // This filter takes the native side's arguments as they are and needs no wrapper. The record was
  // given it above, before the move.
  return from_native(native_.set_request_filter(label_, NativeRequestKind::NewWindow, std::move(allow)));
}

platform::WebViewResult<void> GtkWebView::set_download_filter(platform::NavigationFilter allow) {
  if (auto kept = record_->set_download_filter(allow); !kept) return kept;
  NativeRequestFilter native;
  // Wrapped as in set_navigation_filter, with an empty filter again passed on empty.
  if (allow) native = [allow](const std::string& uri, bool) { return allow(uri); };
  return from_native(native_.set_request_filter(label_, NativeRequestKind::Download, std::move(native)));
}

// The record is not told the address; source() asks the native side for it instead.
platform::WebViewResult<void> GtkWebView::load(std::string uri) { return from_native(native_.load(label_, uri)); }

platform::WebViewResult<void> GtkWebView::reload() { return from_native(native_.reload(label_)); }

platform::WebViewResult<std::string> GtkWebView::source() {
  std::optional<std::string> address = native_.page_address(label_);
  // Only a missing address is an error; an empty one is returned as a normal result.
  if (!address) return std::unexpected(platform::WebViewError{platform::kWebViewInvalidState});
  return *address;
}

platform::WebViewResult<void> GtkWebView::execute_script(std::string script) {
  // Success here means only that the script was handed over: no outcome comes back. A caller that
  // needs one uses evaluate_script.
  native_.run_script(label_, std::move(script));
  return {};
}

platform::WebViewResult<void> GtkWebView::evaluate_script(std::string script, platform::ScriptCompletion done) {
  return evaluate_in_window(native_, label_, std::move(script), std::move(done));
}

platform::WebViewResult<void> GtkWebView::add_initialization_script(std::string script) {
  // The script is copied into the record, since the native call below still needs it.
  if (auto kept = record_->add_initialization_script(script); !kept) return kept;
  return from_native(native_.add_initialization_script(label_, script));
}

}  // namespace velmora::gtk_desktop
