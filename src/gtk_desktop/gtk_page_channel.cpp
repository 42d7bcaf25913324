// A window's script message channel (gtk_page_channel_module.hpp): in the
// page's own world for the application's pages, in a world of the module's
// own for outside pages, which only bounded strings leave.
#include "gtk_desktop/gtk_page_channel_module.hpp"

#include <string>

#include "gtk_desktop/native_windows.hpp"

namespace velmora::gtk_desktop {
namespace {

// The script world an outside page's channel lives in.
constexpr const char* kChannelWorld = "velmora-channel";
// The event that carries a page's message from its world to the channel's.
constexpr const char* kChannelEvent = "velmora-page-message";

// In the page's world, top frame only, before the page's scripts: the
// page's postMessage, frozen, dispatching its message to the channel's
// world through the functions it held at the start (a page that replaces
// window.dispatchEvent or CustomEvent later changes nothing).
std::string page_world_script() {
  return std::string("(() => {"
                     "const dispatch = EventTarget.prototype.dispatchEvent; const Custom = CustomEvent;"
                     "const channel = Object.freeze({ postMessage(message) {"
                     "  dispatch.call(window, new Custom('") +
         kChannelEvent + "', { detail: message })); } });"
                         "const handlers = Object.freeze({ " + kNativeMessageHandler + ": channel });"
                         "try { Object.defineProperty(window, 'webkit', { value: Object.freeze({ messageHandlers: "
                         "handlers }), writable: false, configurable: false }); } catch (e) {}"
                         "})();";
}

// In the channel's world, top frame only: what goes on to the program. Its
// listener was added first and captures, so it hears every message of the
// page's own dispatch before anything of the page could stop it. A string
// longer than the bound is said once, by its length; anything else that is
// not a string is ignored, unread (reading another world's object would
// clone it here, in the page's process, for nothing). Of the strings, the
// first of each turn goes on (the turn ends with the microtask queued at
// its first message), and at most kMostOutsidePageMessagesASecond a second;
// the rest are dropped, said once with `true`. The clock and the queue are
// this world's, which the page cannot change.
std::string channel_world_script() {
  return std::string("(() => {"
                     "let told = false; let floodTold = false;"
                     "let turnTaken = false; let second = -Infinity; let taken = 0;"
                     "const now = Date.now; const later = queueMicrotask;"
                     "const drop = (channel) => {"
                     "  if (!floodTold) { floodTold = true; channel.postMessage(true); }"
                     "};"
                     "window.addEventListener('") +
         kChannelEvent + "', (event) => {"
                         "  const channel = window.webkit?.messageHandlers?." + kNativeMessageHandler + ";"
                         "  if (!channel) return;"
                         "  let message; try { message = event.detail; } catch (e) { return; }"
                         "  if (typeof message !== 'string') return;"
                         "  if (message.length > " + std::to_string(kMostOutsidePageMessage) + ") {"
                         "    if (!told) { told = true; channel.postMessage(message.length); }"
                         "    return;"
                         "  }"
                         "  if (turnTaken) return drop(channel);"
                         "  turnTaken = true; later(() => { turnTaken = false; });"
                         "  const at = now();"
                         "  if (at - second >= 1000) { second = at; taken = 0; }"
                         "  if (++taken > " + std::to_string(kMostOutsidePageMessagesASecond) + ") return drop(channel);"
                         "  channel.postMessage(message);"
                         "}, true);"
                         "})();";
}

void add_script(WebKitUserContentManager* content, const std::string& source, const char* world) {
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
            : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

}  // namespace

void add_page_channel_scripts(WebKitUserContentManager* content, bool outside_pages) {
  if (!outside_pages) return;
  add_script(content, channel_world_script(), kChannelWorld);
  add_script(content, page_world_script(), nullptr);
}

void set_page_channel(WebKitUserContentManager* content, bool outside_pages, bool on) {
  if (outside_pages) {
    webkit_user_content_manager_unregister_script_message_handler_in_world(content, kNativeMessageHandler,
                                                                           kChannelWorld);
    if (on) webkit_user_content_manager_register_script_message_handler_in_world(content, kNativeMessageHandler,
                                                                                 kChannelWorld);
    return;
  }
  webkit_user_content_manager_unregister_script_message_handler(content, kNativeMessageHandler);
  if (on) webkit_user_content_manager_register_script_message_handler(content, kNativeMessageHandler);
}

}  // namespace velmora::gtk_desktop
