#pragma once
// The address a window of the GTK desktop shows for the page the
// application names: a page of the front end's assets is served under
// kNativePageOrigin with the window's label in its query (the module's
// scheme handler and the page link tell the calling window by it); an
// absolute address ("https://...", "about:blank") is the page itself.
//
//   page_address("main", "index.html")   // "velmora://app/index.html?window=main"
#include <string>

namespace velmora::gtk_desktop {

std::string page_address(const std::string& label, const std::string& page);

}  // namespace velmora::gtk_desktop
