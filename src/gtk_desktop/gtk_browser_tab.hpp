#pragma once
// A browser tab's WebKit web view (a window that shows outside web pages) as
// the application's web-view interface sees it: loads, history, scripts and
// settings go to the page engine; navigation, pop-up and download filters are
// asked by WebKit before it acts; WebKit's load reports reach the tab's
// handlers as navigation events, on the event loop.
#include <memory>
#include <mutex>
#include <string>

#include "gtk_desktop/native_windows.hpp"
#include "gtk_desktop/web_view_overrides.hpp"
#include "platform/web_view.hpp"

namespace velmora::gtk_desktop {

// A module call's answer ("" for success) as the web-view interface's result.
platform::WebViewResult<void> from_native(const std::string& native_error);

// Runs `script` in window `label`'s page as WebView::evaluate_script says.
platform::WebViewResult<void> evaluate_in_window(NativeWindows& native, const std::string& label, std::string script,
                                                 platform::ScriptCompletion done);

class GtkBrowserTab final : public platform::WebViewController,
                            public platform::WebView,
                            public platform::WebViewSettings,
                            public std::enable_shared_from_this<GtkBrowserTab> {
 public:
  GtkBrowserTab(NativeWindows& native, std::string label);

  // The filters and the report for the module's window (`data_folder` holds
  // the tab's cookies, storage and cache). `report` carries a navigation to
  // the event loop and back to deliver().
  NativeBrowserTab native_tab(std::string data_folder,
                              std::function<void(const NativeTabNavigation&)> report) const;
  // On the event loop: a navigation WebKit reported, to the tab's handlers.
  void deliver(const NativeTabNavigation& navigation);

  VELMORA_GTK_WEB_VIEW_OVERRIDES

  // --- WebViewSettings: the tab's page is locked down from the start; each
  // can only be kept off.
  platform::WebViewResult<void> set_web_message_enabled(bool on) override;
  platform::WebViewResult<void> set_host_objects_allowed(bool on) override;
  platform::WebViewResult<void> set_zoom_control_enabled(bool on) override;
  platform::WebViewResult<void> set_default_script_dialogs_enabled(bool on) override;
  platform::WebViewResult<void> set_dev_tools_enabled(bool on) override;
  bool offers_pinch_zoom_setting() const override { return false; }
  platform::WebViewResult<void> set_pinch_zoom_enabled(bool on) override;

 private:
  // Read by WebKit's callbacks on the GTK thread, set from the event loop.
  struct Filters {
    std::mutex mutex;
    platform::NavigationFilter navigation;
    platform::NewWindowFilter new_window;
    platform::NavigationFilter download;
  };

  NativeWindows& native_;
  std::string label_;
  std::shared_ptr<Filters> filters_ = std::make_shared<Filters>();
  // Keeps the event handlers (event loop only).
  std::shared_ptr<platform::StandInWebView> handlers_ = platform::StandInWebView::make();
};

}  // namespace velmora::gtk_desktop
