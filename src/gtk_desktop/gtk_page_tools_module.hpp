#pragma once
// A page's developer tools and its background (gtk_page_tools.cpp), asked by
// the page itself through the web-view plug-in. GTK thread only.
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "gtk_desktop/gtk_web_view_hooks_module.hpp"
#include "gtk_desktop/native_windows.hpp"

namespace velmora::gtk_desktop {

// Opens WebKit's inspector of the view in a window of its own, or closes it
// when it is open; an error text where the window's developer tools are off
// (outside pages, or the application turned them off).
std::string toggle_developer_tools(WebKitWebView* view, const WebViewHooks& hooks);

// What shows where the page paints nothing; none: WebKit's own (opaque white).
void set_page_background(WebKitWebView* view, const std::optional<NativeColor>& color);

}  // namespace velmora::gtk_desktop
