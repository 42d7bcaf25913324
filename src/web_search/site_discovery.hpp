#pragma once
// A site-restricted search asks the site itself: its robots.txt for sitemap
// addresses, its sitemaps for pages whose paths match the query, and, when no
// result page could be read, the links of its home or section page.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web_search/public_fetch.hpp"
#include "web_search/query_profile.hpp"
#include "web_search/search_types.hpp"

namespace velmora::web_search {

struct SiteCrawlLimits {
  std::chrono::milliseconds crawl{8'000};
  std::chrono::milliseconds per_fetch{3'000};
};

enum class SiteFileKind { robots, sitemap };

// The body of a robots.txt or a sitemap fetched inside the site, or nothing.
std::optional<std::string> fetch_site_file(const PublicGuard& guard, std::string_view url, SiteFileKind kind,
                                           const SiteRecord& site, Deadline deadline);

// The Sitemap lines of a robots.txt that name acceptable site addresses,
// at most `count`, repeats (by key) skipped.
std::vector<std::string> sitemap_lines_from_robots(std::string_view robots, const core::Url& robots_url,
                                                   const SiteRecord& site, UrlKeySet& seen, std::size_t count = 24);

// More query terms in the decoded path first, then more years, then
// "/sitemap.xml" before other paths, then list order.
void order_urls_by_path_relevance(std::vector<core::Url>& urls, const QueryProfile& profile);

// At most 8 hits from the site's sitemaps; empty when nothing matches.
std::vector<WebSearchHit> discover_sitemap_pages(const PublicGuard& guard, const QueryProfile& profile,
                                                 const SiteCrawlLimits& limits = {});

// At most 12 link hits of one page of the site, within `limit`.
std::vector<WebSearchHit> discover_site_links(const PublicGuard& guard, const core::Url& page,
                                              const QueryProfile& profile, std::chrono::milliseconds limit);

}  // namespace velmora::web_search
