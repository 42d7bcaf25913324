#pragma once
// A window's WebKit web view as the application's web-view interface sees
// it. Everything the page engine does (zoom, loading, history, scripts and
// initialization scripts, the filters of navigations, new windows and
// downloads, its settings, the process ending) goes to the real web view;
// the in-process record the virtual desktop uses too keeps what was set and
// the handlers, and answers for settings WebKit has no switch for.
// Filters are asked on the GTK thread.
#include <memory>
#include <string>

#include "gtk_desktop/native_windows.hpp"
#include "platform/web_view.hpp"

namespace velmora::gtk_desktop {

class GtkWebView final : public platform::WebViewController,
                         public platform::WebView,
                         public std::enable_shared_from_this<GtkWebView> {
 public:
  GtkWebView(NativeWindows& native, std::string label)
      : native_(native), label_(std::move(label)), record_(platform::StandInWebView::make()) {}

  // The web process of the page ended: the handlers hear of it, then the
  // page is loaded again in a new process.
  void process_failed(NativeProcessEnd end);
  // A navigation, a new-window request or an address change the page
  // engine reported: the handlers hear of it.
  void page_event(const NativeWindowEvent& event);

  // --- WebViewController
  platform::WebViewResult<void> set_zoom_factor(double factor) override;
  platform::WebViewResult<void> set_bounds(std::int32_t width, std::int32_t height) override;
  platform::WebViewResult<void> set_visible(bool visible) override;
  platform::WebViewResult<std::shared_ptr<platform::WebView>> core_web_view() override;

  // --- WebView
  platform::WebViewResult<std::shared_ptr<platform::WebViewSettings>> settings() override;
  platform::WebViewResult<void> add_process_failed_handler(platform::ProcessFailedHandler handler) override;
  platform::WebViewResult<void> add_event_handler(platform::WebViewEventKind kind,
                                                  platform::WebViewEventHandler handler) override;
  platform::WebViewResult<void> go_back() override;
  platform::WebViewResult<void> go_forward() override;
  platform::WebViewResult<void> set_navigation_filter(platform::NavigationFilter allow) override;
  platform::WebViewResult<void> set_new_window_filter(platform::NewWindowFilter allow) override;
  platform::WebViewResult<void> set_download_filter(platform::NavigationFilter allow) override;
  platform::WebViewResult<void> load(std::string uri) override;
  platform::WebViewResult<void> reload() override;
  platform::WebViewResult<std::string> source() override;
  platform::WebViewResult<void> execute_script(std::string script) override;
  platform::WebViewResult<void> evaluate_script(std::string script, platform::ScriptCompletion done) override;
  platform::WebViewResult<void> add_initialization_script(std::string script) override;

 private:
  NativeWindows& native_;
  std::string label_;
  std::shared_ptr<platform::StandInWebView> record_;
  std::shared_ptr<platform::WebViewSettings> settings_;
};

}  // namespace velmora::gtk_desktop
