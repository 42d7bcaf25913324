#pragma once
// Helpers for commands that act on the window they were called from.
#include <string_view>

#include "context/command_access.hpp"
#include "core/result.hpp"
#include "shell/command_call.hpp"
#include "shell/desktop.hpp"
#include "shell/window.hpp"

namespace velmora::shell {

inline constexpr std::string_view not_a_window_webview_text = "current webview is not a window's webview";

// The window of the calling web view: the window labelled with the web view's
// window label, when the caller is that window's one web view (its own label
// is the window's). Otherwise "current webview is not a window's webview".
core::Result<Window> calling_window(Desktop& desktop, const CommandCall& call);

// The kind of page a window shows: a page of the front-end assets is local,
// an absolute URL ("https://...", "about:blank") is remote.
context::CallOrigin page_origin(std::string_view page_url);

// The web view of window `label`, as a call from it names it (for in-process
// callers that act as a window, such as the command-line tool's --window).
core::Result<WebViewRef> window_webview(Desktop& desktop, std::string_view label);

}  // namespace velmora::shell
