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
// and images are no navigation. The page's messages to the view are paced:
// the first at once, then at most one a pause, the last refused during a
// pause as it ends.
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

// One page's pacing, freed with the page.
struct Pacing {
  WebKitWebPage* page = nullptr;
  guint pause = 0;
  std::optional<std::string> waiting;
  // The address changes it may still make at once, as of `counted`
  // (monotonic microseconds).
  double changes_left = kAddressChangeBurst;
  gint64 counted = 0;
};

void free_pacing(gpointer data) {
  auto* pacing = static_cast<Pacing*>(data);
  if (pacing->pause != 0) g_source_remove(pacing->pause);
  delete pacing;
}

void tell(Pacing& pacing, const std::string& address);

gboolean on_pause_ended(gpointer data) {
  auto& pacing = *static_cast<Pacing*>(data);
  pacing.pause = 0;
  if (auto address = std::exchange(pacing.waiting, std::nullopt)) tell(pacing, *address);
  return G_SOURCE_REMOVE;
}

void tell(Pacing& pacing, const std::string& address) {
  if (pacing.pause != 0) {
    pacing.waiting = address;
    return;
  }
  // Floating: sending takes it. No answer is asked for.
  WebKitUserMessage* message = webkit_user_message_new(kRefusedLoadMessage, g_variant_new_string(address.c_str()));
  webkit_web_page_send_message_to_view(pacing.page, message, nullptr, nullptr, nullptr);
  pacing.pause = g_timeout_add(kPauseMs, on_pause_ended, &pacing);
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
}
