// A browser tab's refused navigations (gtk_tab_link_clicks_module.hpp): the
// links its scripts click, heard in a script world of the module's own, and
// the refusals the page process's extension tells, as addresses.
#include "gtk_desktop/gtk_tab_link_clicks_module.hpp"

#include <cstring>

#include "gtk_desktop/gtk_page_messages_module.hpp"
#include "tab_page_extension/refused_load.hpp"

namespace velmora::gtk_desktop {
namespace {

// The world the listener lives in; no other script of the program's runs
// there.
constexpr const char* kLinkWorld = "velmora-tab-links";
// Its message handler, seen in that world alone.
constexpr const char* kLinkHandler = "velmoraLinkClicked";
// The listener's pause between two addresses told, in milliseconds (as the
// tab's own reports of a page's in-place address changes).
constexpr int kLinkPauseMs = 100;
// The clicks of one task the listener looks at: the page's own handlers
// have had them all when one check after the task reads them. A page that
// clicks its links in a loop costs its process one check a task.
constexpr int kMostClicksATask = 64;

// In the top frame, before the page's scripts. The capture listener on the
// window, added first, hears every click a script makes (a page that stops
// it on its way changes nothing; the user's clicks, whose refusal WebKit
// makes while no script runs, the page process's extension hears); the
// page's handlers have all had it once the task after its dispatch runs,
// when whether its default was prevented, the link's target and the
// address it resolves to are read, as the engine read them as the click's
// dispatch ended. A link's own target, or when it has none
// (or an empty one) the first base element's, is the top frame's when it
// names the frame itself ("", _self, _top and _parent in any case,
// _current, or the frame's own name). Everything it uses is this world's:
// nothing the page replaces on its objects is called.
std::string listener_script() {
  return std::string("(() => {"
                     "const most = ") + std::to_string(kMostClickedLinkLength) + ";"
         "let pause = 0; let waiting = null;"
         "const tell = (href) => {"
         "  if (pause !== 0) { waiting = href; return; }"
         "  const channel = window.webkit?.messageHandlers?." + kLinkHandler + ";"
         "  if (channel) channel.postMessage(href);"
         "  pause = setTimeout(() => {"
         "    pause = 0;"
         "    if (waiting === null) return;"
         "    const next = waiting; waiting = null; tell(next);"
         "  }, " + std::to_string(kLinkPauseMs) + ");"
         "};"
         "const keywords = ['_self', '_top', '_parent'];"
         "const ownTarget = (link) => {"
         "  let target = link.getAttribute('target') ?? '';"
         "  if (target === '') {"
         "    const base = document.querySelector('base[target]');"
         "    target = base ? base.getAttribute('target') : '';"
         "  }"
         "  return target === '' || target === '_current' || keywords.includes(target.toLowerCase()) ||"
         "    target === window.name;"
         "};"
         "let clicked = [];"
         "const check = () => {"
         "  const seen = clicked; clicked = [];"
         "  for (const { event, link } of seen) {"
         "    if (event.defaultPrevented || !ownTarget(link)) continue;"
         "    const href = link.href;"
         "    if (typeof href !== 'string' || href.length > most || !/^https?:/.test(href)) continue;"
         "    tell(href);"
         "  }"
         "};"
         "window.addEventListener('click', (event) => {"
         "  if (event.isTrusted || event.button !== 0) return;"
         "  if (event.ctrlKey || event.shiftKey || event.altKey || event.metaKey) return;"
         "  const link = event.composedPath().find((node) =>"
         "    (node instanceof HTMLAnchorElement || node instanceof HTMLAreaElement) && node.hasAttribute('href'));"
         "  if (!link || clicked.length >= " + std::to_string(kMostClicksATask) + ") return;"
         "  if (clicked.length === 0) setTimeout(check, 0);"
         "  clicked.push({ event, link });"
         "}, true);"
         "})();";
}

}  // namespace

void add_link_click_listener(WebKitUserContentManager* content) {
  const std::string source = listener_script();
  WebKitUserScript* script =
      webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kLinkWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_in_world(content, kLinkHandler, kLinkWorld);
}

const char* link_click_signal() {
  static const std::string signal = std::string("script-message-received::") + kLinkHandler;
  return signal.c_str();
}

std::optional<std::string> clicked_link(WebKitJavascriptResult* message) {
  JSCValue* value = message ? webkit_javascript_result_get_js_value(message) : nullptr;
  if (!value || !jsc_value_is_string(value) ||
      page_string_length(value) > static_cast<double>(kMostClickedLinkLength)) {
    return std::nullopt;
  }
  char* text = jsc_value_to_string(value);
  std::string link = text ? text : "";
  g_free(text);
  return link;
}

std::optional<std::string> refused_load(WebKitUserMessage* message) {
  const char* name = message ? webkit_user_message_get_name(message) : nullptr;
  GVariant* parameters = message ? webkit_user_message_get_parameters(message) : nullptr;
  if (!name || std::strcmp(name, tab_page_extension::kRefusedLoadMessage) != 0 || !parameters ||
      !g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) {
    return std::nullopt;
  }
  gsize length = 0;
  const gchar* address = g_variant_get_string(parameters, &length);
  if (length > kMostClickedLinkLength) return std::nullopt;
  return std::string(address, length);
}

}  // namespace velmora::gtk_desktop
