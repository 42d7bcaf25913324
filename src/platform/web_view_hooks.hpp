#pragma once
// One-time operations that other subsystems hand to the shell for one web
// view (Desktop::with_webview runs them on the event loop with the window's
// controller): shutting a plug-in surface off from the native side, tuning a
// workbench browser tab, and walking a tab's history.
//
// The hooks with a reply stop at the first failing call and answer its error
// text (web_view_error_text); what was changed before stays changed.
#include <expected>
#include <string>

#include "platform/web_view.hpp"

namespace velmora::platform {

// No web messages, no host objects.
std::expected<void, std::string> isolate_plugin_surface_webview(WebViewController& controller);

// The workbench browser's own handlers for a tab's web view.
struct WorkbenchTabHandlers {
  NewWindowFilter new_window_requested;  // decides whether a pop-up opens
  WebViewEventHandler navigation_starting;
  WebViewEventHandler source_changed;
  WebViewEventHandler navigation_completed;
};

// Zoom 1.0 that neither keys, wheel nor pinch can change (pinch only where the
// runtime offers the setting); no web messages, host objects, script dialogs
// or developer tools; then the tab's handlers, in the order of the record.
std::expected<void, std::string> configure_workbench_tab_webview(WebViewController& controller,
                                                                 const WorkbenchTabHandlers& handlers);

enum class TabHistoryStep { Back, Forward };

// Goes back or forward; every failure (no page there) is ignored.
void step_workbench_tab_history(WebViewController& controller, TabHistoryStep step);

}  // namespace velmora::platform
