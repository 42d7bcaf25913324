/*
 * Judges a parsed address by scheme, host and credentials, and lets the navigation filter add the
 * start page.
 */
#include "workbench/workbench_address.hpp"

#include <algorithm>

namespace velmora::workbench {

bool workbench_web_address_allowed(const core::Url& url) {
  if (url.scheme != "http" && url.scheme != "https") return false;
  if (!url.has_host()) return false;
  // A trailing dot names the same host, so "ipc.localhost." is compared as "ipc.localhost".
  std::string_view host = url.host;
  while (host.ends_with('.')) host.remove_suffix(1);
  if (std::ranges::find(kShellInternalHosts, host) != kShellInternalHosts.end()) return false;
  return !url.has_credentials();
}

bool workbench_navigation_allowed(const core::Url& url) {
  return url.href() == kWorkbenchStartPage || workbench_web_address_allowed(url);
}

}  // namespace velmora::workbench
