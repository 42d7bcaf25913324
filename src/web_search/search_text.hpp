#pragma once
// Text tools for the answers of the public search indexes: DuckDuckGo Lite's
// result list, bot-check pages and RSS items.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web_search/search_types.hpp"

namespace velmora::web_search {

// CDATA markers out, six entities decoded ("&amp;" last), tags dropped (each
// ">" leaving a space), white space collapsed.
std::string clean_search_text(std::string_view text);

// The earlier of class='result-link' and class="result-link" at or after
// `start` in an ASCII-lower-cased page.
std::optional<std::size_t> find_result_link(std::string_view lower_page, std::size_t start);

bool is_challenge_page(std::string_view page);

// The trimmed raw text of the first <name>...</name> (no attributes).
std::optional<std::string_view> xml_element_text(std::string_view text, std::string_view name);

inline constexpr std::size_t kMaxIndexItems = 16;

// The hits of the first 16 "<item>" pieces of a feed whose title is not
// empty and whose link is a public page address.
std::vector<WebSearchHit> rss_items_to_hits(std::string_view feed);

// DuckDuckGo Lite's result rows, at most 16; redirect links of
// `redirect_domain` (or its subdomains) give their `uddg` target.
std::vector<WebSearchHit> duckduckgo_lite_hits(std::string_view page, std::string_view redirect_domain);

// The first pair `key` of a form-encoded query, decoded.
std::optional<std::string> query_pair_value(std::string_view query, std::string_view key);
std::size_t query_pair_count(std::string_view query, std::string_view key);

}  // namespace velmora::web_search
