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

platform::WebViewResult<void> from_native(const std::string& error) {
  if (error.empty()) return {};
  return std::unexpected(platform::WebViewError{platform::kWebViewInvalidState});
}

}  // namespace

void GtkWebView::process_failed(NativeProcessEnd end) {
  const std::int32_t reason = end == NativeProcessEnd::Crashed       ? kReasonCrashed
                              : end == NativeProcessEnd::OutOfMemory ? kReasonOutOfMemory
                                                                     : kReasonTerminated;
  // WebKit does not tell the page process's exit code.
  const platform::ProcessFailedArgs args{kRenderProcessExited, true, reason, std::nullopt};
  record_->report_process_failed(&args);
  // The shell's own recovery, after the handlers: WebKit leaves the view
  // empty until it loads again, in a new page process.
  (void)native_.reload(label_);
}

void GtkWebView::navigation(platform::WebViewEventKind kind, const std::string& uri) {
  record_->deliver(platform::WebViewEvent{.kind = kind, .uri = uri});
}

platform::WebViewResult<void> GtkWebView::set_zoom_factor(double factor) {
  if (auto kept = record_->set_zoom_factor(factor); !kept) return kept;
  return from_native(native_.set_zoom(label_, factor));
}

platform::WebViewResult<void> GtkWebView::set_bounds(std::int32_t width, std::int32_t height) {
  // The web view fills its window; the bounds follow the window's size.
  return record_->set_bounds(width, height);
}

platform::WebViewResult<void> GtkWebView::set_visible(bool visible) { return record_->set_visible(visible); }

platform::WebViewResult<std::shared_ptr<platform::WebView>> GtkWebView::core_web_view() {
  if (auto core = record_->core_web_view(); !core || !*core) return core;
  return std::shared_ptr<platform::WebView>(shared_from_this());
}

platform::WebViewResult<std::shared_ptr<platform::WebViewSettings>> GtkWebView::settings() {
  return record_->settings();
}

platform::WebViewResult<void> GtkWebView::add_process_failed_handler(platform::ProcessFailedHandler handler) {
  return record_->add_process_failed_handler(std::move(handler));
}

platform::WebViewResult<void> GtkWebView::add_event_handler(platform::WebViewEventKind kind,
                                                            platform::WebViewEventHandler handler) {
  return record_->add_event_handler(kind, std::move(handler));
}

platform::WebViewResult<void> GtkWebView::go_back() {
  native_.run_script(label_, "history.back()");
  return {};
}

platform::WebViewResult<void> GtkWebView::go_forward() {
  native_.run_script(label_, "history.forward()");
  return {};
}

platform::WebViewResult<void> GtkWebView::set_navigation_filter(platform::NavigationFilter allow) {
  return record_->set_navigation_filter(std::move(allow));
}

platform::WebViewResult<void> GtkWebView::set_new_window_filter(platform::NewWindowFilter allow) {
  return record_->set_new_window_filter(std::move(allow));
}

platform::WebViewResult<void> GtkWebView::set_download_filter(platform::NavigationFilter allow) {
  return record_->set_download_filter(std::move(allow));
}

platform::WebViewResult<void> GtkWebView::load(std::string uri) { return from_native(native_.load(label_, uri)); }

platform::WebViewResult<void> GtkWebView::reload() { return from_native(native_.reload(label_)); }

platform::WebViewResult<std::string> GtkWebView::source() { return record_->source(); }

platform::WebViewResult<void> GtkWebView::execute_script(std::string script) {
  native_.run_script(label_, std::move(script));
  return {};
}

platform::WebViewResult<void> GtkWebView::evaluate_script(std::string script, platform::ScriptCompletion done) {
  return evaluate_in_window(native_, label_, std::move(script), std::move(done));
}

platform::WebViewResult<void> GtkWebView::add_initialization_script(std::string script) {
  return record_->add_initialization_script(std::move(script));
}

}  // namespace velmora::gtk_desktop
