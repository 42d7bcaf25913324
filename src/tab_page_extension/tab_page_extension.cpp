// The tabs' page-process extension: WebKit loads it into each page process
// of the tabs' web contexts (gtk_web_contexts.cpp). WebKit refuses a
// navigation to a refused port inside the page process and only says so on
// the page's console; the extension tells the tab's view the address
// (refused_load.hpp), which judges it itself.
//
// What it tells: WebKit's refusal (a console message of the security
// source, which the page's own console calls never are) made while no
// script of the page ran: a navigation WebKit runs from its own navigation
// timer (location.href, assign and replace, window.open to the frame
// itself, a form or a refresh), or from the user's click. A refusal made
// while a script ran (a link the script clicked, a load it asked for) names
// that script's place and is left out: the tab's clicked links are heard
// in the page (gtk_tab_link_clicks_module.hpp), and a script's own fetches
// and images are no navigation. Nor is a refused address the top frame's
// document names as a resource of its own (an image, a style's image in
// its markup or set later, a frame, a media source, a linked file: see
// kRefersToScript), looked up in a script world of the extension's own
// before the address is told, never while WebKit works on the page (the
// refusal of a style's image comes as WebKit resolves the page's style).
// The page's messages to the view are paced: the first as soon as it was
// looked up, then at most one a pause, the last refused during a pause as
// it ends.
//
// It also bounds the address changes the top frame makes in place (a
// fragment, a history push or replacement): each is a history entry the
// view's process records, which a page changing its fragment hundreds of
// times a turn made the program's time and memory. Past
// kMostAddressChangesASecond on average (kAddressChangeBurst at once) the
// page's own thread waits, inside the change, until the rate allows it:
// the page goes on, slower, and nothing is lost.
#include <webkit2/webkit-web-extension.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "tab_page_extension/refused_load.hpp"

namespace velmora::tab_page_extension {
namespace {

constexpr const char* kPacingKey = "velmora-refused-loads";
// The pause after an address told, in milliseconds (as the view's own
// pacing of these reports).
constexpr guint kPauseMs = 100;

// The in-place address changes a page may make: this many a second on
// average, this many at once.
constexpr double kMostAddressChangesASecond = 50;
constexpr double kAddressChangeBurst = 100;

// The world the look-up runs in; no other script runs there.
constexpr const char* kLookUpWorld = "velmora-tab-page-resources";

// Whether the top frame's document names `address` as a resource of its
// own: an element's src, srcset, poster, data or background, a linked
// file, or a url() of an inline style, a style element or a stylesheet
// this world may read. Addresses compare resolved against the document's.
// Everything it uses is this world's.
constexpr const char* kRefersToScript = R"((address) => {
  const same = (written) => {
    try { return new URL(written, document.baseURI).href === address; } catch (e) { return false; }
  };
  const inStyle = (text) => {
    if (!text || !text.includes('url(')) return false;
    for (const found of text.matchAll(/url\(\s*(['"]?)(.*?)\1\s*\)/g)) if (same(found[2])) return true;
    return false;
  };
  for (const element of document.querySelectorAll('*')) {
    for (const name of ['src', 'poster', 'data', 'background']) {
      const value = element.getAttribute(name);
      if (value !== null && same(value)) return true;
    }
    const set = element.getAttribute('srcset');
    if (set && set.split(',').some((one) => same(one.trim().split(/\s+/)[0]))) return true;
    if (element.localName === 'link' && same(element.getAttribute('href') ?? '')) return true;
    if (inStyle(element.getAttribute('style'))) return true;
    if (element.localName === 'style' && inStyle(element.textContent)) return true;
  }
  for (const sheet of document.styleSheets) {
    try { for (const rule of sheet.cssRules) if (inStyle(rule.cssText)) return true; } catch (e) {}
  }
  return false;
})";

// One page's pacing, freed with the page.
struct Pacing {
  WebKitWebPage* page = nullptr;
  // The page's top frame, once its document has a global object in the
  // look-up's world (cleared when the frame goes).
  WebKitFrame* top = nullptr;
  guint pause = 0;
  guint look_up = 0;
  std::optional<std::string> waiting;
  // The address changes it may still make at once, as of `counted`
  // (monotonic microseconds).
  double changes_left = kAddressChangeBurst;
  gint64 counted = 0;
};

WebKitScriptWorld* look_up_world() {
  static WebKitScriptWorld* const world = webkit_script_world_new_with_name(kLookUpWorld);
  return world;
}

void free_pacing(gpointer data) {
  auto* pacing = static_cast<Pacing*>(data);
  if (pacing->pause != 0) g_source_remove(pacing->pause);
  if (pacing->look_up != 0) g_source_remove(pacing->look_up);
  if (pacing->top) g_object_remove_weak_pointer(G_OBJECT(pacing->top), reinterpret_cast<gpointer*>(&pacing->top));
  delete pacing;
}

// Whether the top frame's document names `address` as a resource of its
// own; false when it cannot be told (no document yet).
bool names_as_resource(const Pacing& pacing, const std::string& address) {
  if (!pacing.top) return false;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(pacing.top, look_up_world());
  if (!context) return false;
  bool named = false;
  if (JSCValue* look_up = jsc_context_evaluate(context, kRefersToScript, -1)) {
    if (jsc_value_is_function(look_up)) {
      if (JSCValue* answer = jsc_value_function_call(look_up, G_TYPE_STRING, address.c_str(), G_TYPE_NONE)) {
        named = jsc_value_is_boolean(answer) && jsc_value_to_boolean(answer);
        g_object_unref(answer);
      }
    }
    g_object_unref(look_up);
  }
  // An exception of the look-up's (a document it cannot read) says no.
  jsc_context_clear_exception(context);
  g_object_unref(context);
  return named;
}

void look_up_soon(Pacing& pacing);

gboolean on_pause_ended(gpointer data) {
  auto& pacing = *static_cast<Pacing*>(data);
  pacing.pause = 0;
  if (pacing.waiting) look_up_soon(pacing);
  return G_SOURCE_REMOVE;
}

// Tells the view the last address waiting, unless the page names it as a
// resource; the pause starts with an address told.
gboolean on_look_up(gpointer data) {
  auto& pacing = *static_cast<Pacing*>(data);
  pacing.look_up = 0;
  std::optional<std::string> address = std::exchange(pacing.waiting, std::nullopt);
  if (!address || names_as_resource(pacing, *address)) return G_SOURCE_REMOVE;
  // Floating: sending takes it. No answer is asked for.
  WebKitUserMessage* message = webkit_user_message_new(kRefusedLoadMessage, g_variant_new_string(address->c_str()));
  webkit_web_page_send_message_to_view(pacing.page, message, nullptr, nullptr, nullptr);
  pacing.pause = g_timeout_add(kPauseMs, on_pause_ended, &pacing);
  return G_SOURCE_REMOVE;
}

void look_up_soon(Pacing& pacing) {
  if (pacing.pause == 0 && pacing.look_up == 0) pacing.look_up = g_idle_add(on_look_up, &pacing);
}

// The last address refused waits for the look-up, which runs once WebKit
// is done with what it was doing, and no sooner than the pause's end.
void tell(Pacing& pacing, const std::string& address) {
  pacing.waiting = address;
  look_up_soon(pacing);
}

// A document of the page's got its global object in the look-up's world:
// the top frame's is the one looked in.
void on_window_object_cleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  auto* pacing = static_cast<Pacing*>(g_object_get_data(G_OBJECT(page), kPacingKey));
  if (!pacing || !webkit_frame_is_main_frame(frame) || pacing->top == frame) return;
  if (pacing->top) g_object_remove_weak_pointer(G_OBJECT(pacing->top), reinterpret_cast<gpointer*>(&pacing->top));
  pacing->top = frame;
  g_object_add_weak_pointer(G_OBJECT(frame), reinterpret_cast<gpointer*>(&pacing->top));
}

void on_console_message(WebKitWebPage* page, WebKitConsoleMessage* message, gpointer) {
  if (webkit_console_message_get_source(message) != WEBKIT_CONSOLE_MESSAGE_SOURCE_SECURITY ||
      webkit_console_message_get_level(message) != WEBKIT_CONSOLE_MESSAGE_LEVEL_ERROR) {
    return;
  }
  // A place in a script (or in the page's markup as it is parsed): not a
  // navigation of WebKit's own timer or of the user's click.
  const char* place = webkit_console_message_get_source_id(message);
  if (webkit_console_message_get_line(message) != 0 || (place && *place)) return;
  const char* text = webkit_console_message_get_text(message);
  std::optional<std::string> address = refused_address(text ? text : "");
  if (!address || !g_utf8_validate(address->data(), static_cast<gssize>(address->size()), nullptr)) return;
  tell(*static_cast<Pacing*>(g_object_get_data(G_OBJECT(page), kPacingKey)), *address);
}

// The page's address changed (WebKit tells it for the top frame alone):
// one change taken from the page's allowance, waited for when none is left.
void on_address_changed(WebKitWebPage* page, GParamSpec*, gpointer) {
  auto& pacing = *static_cast<Pacing*>(g_object_get_data(G_OBJECT(page), kPacingKey));
  const gint64 now = g_get_monotonic_time();
  if (pacing.counted != 0) {
    pacing.changes_left = std::min(kAddressChangeBurst, pacing.changes_left + static_cast<double>(now - pacing.counted) *
                                                                               kMostAddressChangesASecond / 1e6);
  }
  pacing.counted = now;
  pacing.changes_left -= 1;
  if (pacing.changes_left >= 0) return;
  // The change waits (the page's thread with it) until the allowance has
  // it; the page's next change counts from then.
  const auto wait = static_cast<gulong>(-pacing.changes_left * 1e6 / kMostAddressChangesASecond);
  g_usleep(wait);
  pacing.changes_left = 0;
  pacing.counted = g_get_monotonic_time();
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  auto* pacing = new Pacing();
  pacing->page = page;
  g_object_set_data_full(G_OBJECT(page), kPacingKey, pacing, free_pacing);
  g_signal_connect(page, "console-message-sent", G_CALLBACK(on_console_message), nullptr);
  g_signal_connect(page, "notify::uri", G_CALLBACK(on_address_changed), nullptr);
}

}  // namespace
}  // namespace velmora::tab_page_extension

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(velmora::tab_page_extension::on_page_created), nullptr);
  g_signal_connect(velmora::tab_page_extension::look_up_world(), "window-object-cleared",
                   G_CALLBACK(velmora::tab_page_extension::on_window_object_cleared), nullptr);
}
