/*
 * Supplies one macro holding the member declarations with which a class implements both platform
 * web view interfaces. Including the header declares nothing by itself: the declarations appear
 * where a class body expands the macro, and that class must then define each of them. One object
 * thus acts as controller and as view, with core_web_view leading from the first to the second.
 */
#pragma once
// The platform::WebViewController and platform::WebView overrides that each
// of the module's web views declares (a window's GtkWebView and a browser
// tab's GtkBrowserTab): written once, so that a method the interface gains
// is declared for both, and each class defines them in its own file.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/web_view.hpp"

// Expand it in a class derived from both interfaces: override makes the compiler reject a
// signature that matches no base method, so a change to an interface method shows up here. The
// macro sets no access label and takes the one in force at that point. The platform:: names are
// relative, so the class must sit where they resolve, such as inside namespace velmora. Notes
// between the lines must stay block comments, since a line comment would swallow the continued
// lines after it.
#define VELMORA_GTK_WEB_VIEW_OVERRIDES                                                                             \
  /* --- WebViewController */                                                                                    \
  platform::WebViewResult<void> set_zoom_factor(double factor) override;                                         \
  platform::WebViewResult<void> set_bounds(std::int32_t width, std::int32_t height) override;                    \
  platform::WebViewResult<void> set_visible(bool visible) override;                                              \
  platform::WebViewResult<std::shared_ptr<platform::WebView>> core_web_view() override;                          \
  /* --- WebView */                                                                                              \
  platform::WebViewResult<std::shared_ptr<platform::WebViewSettings>> settings() override;                       \
  platform::WebViewResult<void> add_process_failed_handler(platform::ProcessFailedHandler handler) override;     \
  platform::WebViewResult<void> add_event_handler(platform::WebViewEventKind kind,                               \
                                                  platform::WebViewEventHandler handler) override;               \
  platform::WebViewResult<void> go_back() override;                                                              \
  platform::WebViewResult<void> go_forward() override;                                                           \
  platform::WebViewResult<void> set_navigation_filter(platform::NavigationFilter allow) override;                \
  platform::WebViewResult<void> set_new_window_filter(platform::NewWindowFilter allow) override;                 \
  platform::WebViewResult<void> set_download_filter(platform::NavigationFilter allow) override;                  \
  platform::WebViewResult<void> load(std::string uri) override;                                                  \
  platform::WebViewResult<void> reload() override;                                                               \
  platform::WebViewResult<std::string> source() override;                                                        \
  platform::WebViewResult<void> execute_script(std::string script) override;                                     \
  platform::WebViewResult<void> evaluate_script(std::string script, platform::ScriptCompletion done) override;   \
  platform::WebViewResult<void> add_initialization_script(std::string script) override;
