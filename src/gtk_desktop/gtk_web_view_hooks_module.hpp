#pragma once
// The web view hooks of the GTK desktop module (gtk_web_view_hooks.cpp),
// seen only by the module's own files: what a window's WebKit view asks of
// the application (navigations, new windows, downloads), what it tells it
// (navigations with their ids, address changes) and the page engine's
// switches the application sets. Everything here runs on the GTK thread.
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "gtk_desktop/native_windows.hpp"

namespace velmora::gtk_desktop {

// One window's hooks; they live as long as its web view's signals are connected.
struct WebViewHooks {
  std::function<void(const NativeWindowEvent&)> emit;
  NativeRequestFilter navigation;
  NativeRequestFilter new_window;
  NativeRequestFilter download;
  bool script_dialogs = true;
  // A window of outside pages: no navigation or new window of it ever goes
  // to the application's scheme, whatever its filters say.
  bool outside_pages = false;
  // A download of this window was refused, and said.
  bool told_download_refused = false;
  // A question about a download of this window of outside pages is open
  // (shared with that download, which may outlive the window).
  std::shared_ptr<bool> download_question_open = std::make_shared<bool>(false);
  // The application turned the page engine's developer tools off.
  bool developer_tools_off = false;
  std::uint64_t next_navigation_id = 1;
  std::uint64_t navigation_id = 0;  // of the navigation under way, 0 before the first
  NativeLoadFailure failure = NativeLoadFailure::NoFailure;
};

void connect_web_view_hooks(WebKitWebView* view, WebViewHooks& hooks);
void disconnect_web_view_hooks(WebKitWebView* view, WebViewHooks& hooks);

void set_request_filter(WebViewHooks& hooks, NativeRequestKind kind, NativeRequestFilter allow);
void add_initialization_script(WebKitWebView* view, const std::string& script);
void set_web_setting(WebKitWebView* view, WebViewHooks& hooks, NativeWebSetting setting, bool on);

}  // namespace velmora::gtk_desktop
