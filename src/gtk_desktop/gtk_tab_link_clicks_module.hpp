#pragma once
// A browser tab's refused navigations (gtk_tab_link_clicks.cpp), GTK
// thread only. WebKit drops a navigation of the page's own to a port it
// refuses inside the page process, before anything of it reaches this
// process (no policy decision, no load signal), and says so only on the
// page's console. Two ways hear of it there:
// - A link a script of the page clicks: a listener in a script world of the
//   module's own, in the tab's top frame, hears each such click on a link
//   or area after the page's handlers have had it, and tells this process
//   the address of one the top frame follows itself (its default not
//   prevented, no modifier key, a target of the frame itself) when it is
//   http or https and at most kMostClickedLinkLength characters long: the
//   first at once, then at most one a pause, the last one clicked during a
//   pause as it ends. The page's own scripts can neither see nor reach that
//   world or its message handler, and whatever they make the listener tell
//   is only an address, which this process checks again (clicked_link).
// - Every other refusal, made while no script of the page ran (a
//   navigation WebKit runs from its own timer: location.href, assign or
//   replace, window.open to the frame itself, a frame's script sending the
//   top there; a link the user clicks, in any frame): the tabs'
//   page-process extension (src/tab_page_extension) hears WebKit's refusal
//   and sends its address in one message (refused_load).
// A link a script clicks in a frame inside the page is not heard.
#include <webkit2/webkit2.h>

#include <cstddef>
#include <optional>
#include <string>

namespace velmora::gtk_desktop {

// The longest address the listener tells; a link to a longer one is not
// told.
inline constexpr std::size_t kMostClickedLinkLength = 2048;

// Adds the listener and its message handler to `content`, the content
// manager of one tab's view alone (its messages carry no view).
void add_link_click_listener(WebKitUserContentManager* content);

// The detailed signal `content` emits with each address told
// (WebKitUserContentManager::script-message-received, with the message).
const char* link_click_signal();

// The address a message of the listener tells: a string of at most
// kMostClickedLinkLength characters, measured before it is read; nothing
// for anything else.
std::optional<std::string> clicked_link(WebKitJavascriptResult* message);

// The address a message of the page process's extension tells: the
// extension's one message name with a string of at most
// kMostClickedLinkLength bytes; nothing for anything else.
std::optional<std::string> refused_load(WebKitUserMessage* message);

}  // namespace velmora::gtk_desktop
