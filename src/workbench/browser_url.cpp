/*
 * Decides which addresses a tab may be given and which page address may be reported back, with one
 * shared rule for both.
 */
#include "workbench/browser_url.hpp"

#include <string>

#include "platform/web_view.hpp"
#include "workbench/workbench_address.hpp"

namespace velmora::workbench {

core::Result<core::Url> validate_browser_url(std::string_view text) {
  // Checked before parsing, so the limit counts the bytes as given: 4096 pass, 4097 fail.
  if (text.size() > kMaxBrowserUrlBytes) return core::fail(std::string(kUrlTooLongText));
  auto url = core::parse_url(text);
  if (!url || !is_allowed_browser_url(*url)) return core::fail(std::string(kInvalidBrowserUrlText));
  return std::move(*url);
}

bool is_allowed_browser_url(const core::Url& url) { return workbench_web_address_allowed(url); }

std::optional<core::Url> current_page_url(platform::WebView& web_view) {
  auto source = web_view.source();
  if (!source) return std::nullopt;
  auto url = core::parse_url(*source);
  if (!url) return std::nullopt;
  // The start page is accepted here because a new tab shows it before its first load.
  if (is_allowed_browser_url(*url) || url->href() == kWorkbenchStartPage) return std::move(*url);
  return std::nullopt;
}

std::string url_origin(const core::Url& url) {
  std::string origin = url.scheme + "://" + url.host;
  // Port 8080 adds ":8080"; an address without a port adds nothing.
  if (url.port) origin += ":" + std::to_string(*url.port);
  return origin;
}

}  // namespace velmora::workbench
