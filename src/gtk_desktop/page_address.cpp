/*
 * Turns a page name into a window's address: non-local pages pass through, local ones gain the
 * window label.
 */
#include "gtk_desktop/page_address.hpp"

#include "gtk_desktop/native_windows.hpp"
#include "shell/calling_window.hpp"

namespace velmora::gtk_desktop {

std::string page_address(const std::string& label, const std::string& page) {
  if (shell::page_origin(page).kind != context::OriginKind::local) return page;
  std::string path = page;
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  // "a.html?x=1" for "main" ends in "?x=1&window=main".
  const char separator = path.find('?') == std::string::npos ? '?' : '&';
  return std::string(kNativePageOrigin) + "/" + path + separator + "window=" + label;
}

}  // namespace velmora::gtk_desktop
