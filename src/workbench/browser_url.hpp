#pragma once
// The addresses a workbench browser tab may be asked to load, follow and
// report: plain http and https pages (workbench_address.hpp), at most 4096
// bytes of text.
#include <optional>
#include <string_view>

#include "core/result.hpp"
#include "core/url.hpp"

namespace velmora::platform {
class WebView;
}

namespace velmora::workbench {

inline constexpr std::size_t kMaxBrowserUrlBytes = 4096;
inline constexpr std::string_view kUrlTooLongText = "网址过长";
inline constexpr std::string_view kInvalidBrowserUrlText = "请输入有效的 HTTP 或 HTTPS 网址";

// The parsed address; its serialisation (href) is what later comparisons use.
core::Result<core::Url> validate_browser_url(std::string_view text);

bool is_allowed_browser_url(const core::Url& url);

// The address the page shows when it is an allowed one or "about:blank".
std::optional<core::Url> current_page_url(platform::WebView& web_view);

// scheme://host[:port] of an http or https address.
std::string url_origin(const core::Url& url);

}  // namespace velmora::workbench
