#include "core/result.hpp"
#include "shell/calling_window.hpp"

#include <string>

namespace velmora::shell {

core::Result<Window> calling_window(Desktop& desktop, const CommandCall& call) {
  // Every window of this shell holds exactly one web view, labelled like the
  // window; a child web view carries a label of its own.
  if (call.webview.label == call.webview.window_label) {
    if (auto window = desktop.window(call.webview.window_label)) return *window;
  }
  return core::fail(std::string(not_a_window_webview_text));
}

context::CallOrigin page_origin(std::string_view page_url) {
  const bool absolute = page_url.find("://") != std::string_view::npos || page_url.starts_with("about:") ||
                        page_url.starts_with("data:") || page_url.starts_with("blob:");
  return absolute ? context::CallOrigin::remote(std::string(page_url)) : context::CallOrigin::local();
}

core::Result<WebViewRef> window_webview(Desktop& desktop, std::string_view label) {
  const auto window = desktop.window(label);
  if (!window) return core::fail(std::string(window_not_found_text));
  auto state = window->state();
  VELMORA_TRY(state);
  return WebViewRef{state->label, state->label, page_origin(state->url)};
}

}  // namespace velmora::shell
