#pragma once
// The module's browser tabs (gtk_browser_tab_module.cpp): the WebKit web view
// of a window that shows outside web pages, and what the module's windows do
// with it. GTK thread only; seen by the module's sources alone.
#include <webkit2/webkit2.h>

#include <string>

#include "gtk_desktop/native_windows.hpp"

namespace velmora::gtk_desktop {

// A new web view for outside pages: a web context of its own per data folder
// (without the application's scheme), no script message channel (only the
// listener of its clicked links, gtk_tab_link_clicks_module.hpp),
// locked-down settings, and `tab`'s filters and navigation reports wired to
// WebKit. The
// caller owns the floating reference, as with any new widget.
WebKitWebView* make_browser_tab_view(NativeBrowserTab tab);

// Loads `uri` in `view`. A tab's address on a port WebKit refuses is not
// handed to WebKit: the tab hears it started and failed.
void load_in_view(WebKitWebView* view, const std::string& uri);

// A closing tab's page process ended at once, unless a pop-up of the tab
// still shows a page in it; nothing for a view that is no tab. Left to
// WebKit it ends a moment later, and WebKit then kept the thread and the
// descriptor it held for it about once in fifty tabs.
void end_browser_tab_page_process(WebKitWebView* view);

void browser_tab_evaluate(WebKitWebView* view, std::string script, NativeScriptDone done);
void browser_tab_add_user_script(WebKitWebView* view, const std::string& script);

}  // namespace velmora::gtk_desktop
