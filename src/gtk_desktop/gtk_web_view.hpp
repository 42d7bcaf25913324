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
#include "gtk_desktop/web_view_overrides.hpp"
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

  VELMORA_GTK_WEB_VIEW_OVERRIDES

 private:
  NativeWindows& native_;
  std::string label_;
  std::shared_ptr<platform::StandInWebView> record_;
  std::shared_ptr<platform::WebViewSettings> settings_;
};

}  // namespace velmora::gtk_desktop
