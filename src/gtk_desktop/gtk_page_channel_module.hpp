#pragma once
// A window's script message channel in the GTK module (gtk_page_channel.cpp),
// GTK thread only. The application's own pages post on
// window.webkit.messageHandlers.velmora in their own script world. A window
// of outside pages has no such channel in its page's world: WebKit reads
// whatever a page posts there (a string, an array of a million numbers, an
// object holding 16 MiB) into this process, on the GTK thread, before any
// handler of ours sees it, so no check here could bound it. Its channel
// lives in a script world of the module's own, which the page's scripts can
// neither see nor change; the page's postMessage (a frozen stand-in of the
// same name in the page's world) hands its message to that world inside the
// page process, where only a string of at most kMostOutsidePageMessage
// characters goes on, one a turn of the page's event loop and at most
// kMostOutsidePageMessagesASecond a second (each message heard is the GTK
// thread's time; what the program then holds of them is bounded by the
// hand-over queue of outside pages, in messages and bytes). A longer one is dropped there, and the channel says
// so once with its length alone (a number, which no page can post on it);
// those past the rate are dropped there too, said once with `true`.
#include <webkit2/webkit2.h>

namespace velmora::gtk_desktop {

// Adds the channel's scripts of a window of outside pages to `content`
// (nothing for the application's own pages), before the window's own
// initialization scripts.
void add_page_channel_scripts(WebKitUserContentManager* content, bool outside_pages);

// Opens (`on`) or closes the window's channel; closed, the page's posts
// reach nothing.
void set_page_channel(WebKitUserContentManager* content, bool outside_pages, bool on);

}  // namespace velmora::gtk_desktop
