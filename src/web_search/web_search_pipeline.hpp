#pragma once
// One web search from query to ranked, read hits: the query analysed, the
// cloud search asked first (main window only), else the addresses named in
// the query, else the public indexes beside the site's sitemaps; then the
// most promising pages read three at a time, with the site's own links as a
// fallback for a single-site search that read nothing.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "web_search/search_types.hpp"
#include "web_search/web_search_environment.hpp"

namespace velmora::web_search {

struct CloudSearchAnswer {
  bool ranked_by_model = false;
  std::vector<WebSearchHit> hits;  // title, url, snippet, publishedAt
};
// Posts one cloud search body; any failure sends the search on silently.
using CloudSearch = std::function<core::Result<CloudSearchAnswer>(const std::string& query,
                                                                   const std::optional<std::string>& source_domain)>;

struct WebSearchRequest {
  std::string query;
  std::optional<std::uint64_t> limit;
  std::optional<std::string> source_domain;
  std::optional<std::string> proxy;
  CloudSearch cloud;  // empty: not asked (a window other than main)
  std::int64_t now_unix_millis = 0;
  int reference_year = 2026;  // the local calendar year for the year-run rewrite
};

core::Result<WebSearchResult> run_web_search(const WebSearchEnvironment& environment, const WebSearchRequest& request);

// RFC 3339 in UTC with "+00:00" and milliseconds only when there are some.
std::string searched_at_text(std::int64_t unix_millis);

}  // namespace velmora::web_search
