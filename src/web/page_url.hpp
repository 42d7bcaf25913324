#pragma once
// The address check every web page address passes before anything is
// fetched: user input, search results, links on pages, redirect targets and
// sitemap entries alike.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/url.hpp"

namespace velmora::web {

inline constexpr std::size_t kMaxPageUrlBytes = 8192;

// The parsed address without its fragment, or the refusal text. With `base`
// (an address accepted earlier) a relative reference resolves against it and
// an https base refuses an http result.
core::Result<core::Url> validate_public_page_url(std::string_view text, const core::Url* base = nullptr);

// A source-domain restriction: the lower-case public host name, or the
// refusal text.
core::Result<std::string> parse_source_domain(std::string_view text);

// The key under which a search records an address as seen: fragment
// dropped, tracking pairs (utm_*, gclid, fbclid) removed from the query.
std::string url_key(const core::Url& url);

// Whether the last path segment names an office, PDF or archive document.
bool is_document_url(const core::Url& url);

// The path with percent escapes decoded, read as UTF-8 with repairs.
std::string decoded_url_path(const core::Url& url);

bool is_https_url(const core::Url& url);

}  // namespace velmora::web
