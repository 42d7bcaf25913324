#pragma once
// The public search indexes: one query per engine (DuckDuckGo Lite's HTML
// page, Bing's web and news RSS), run side by side and merged into one
// labelled hit list, or one combined error text.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "web_search/search_types.hpp"
#include "web_search/web_search_environment.hpp"

namespace velmora::web_search {

// What every index request is sent with: the proxy (already a URL), the
// trust store, the endpoints and the limits.
struct IndexClient {
  std::optional<std::string> proxy;
  std::optional<std::filesystem::path> ca_file;
  IndexEndpoints endpoints;
  std::chrono::milliseconds request_limit{12'000};
  std::chrono::milliseconds retry_limit{4'000};
};

// The proxy as the index client takes it: a scheme added when missing,
// SOCKS on 1080 when no port is given; "搜索代理配置无效" when unusable.
core::Result<std::string> index_proxy_url(std::string_view text);

struct IndexEngine {
  std::string name;
  std::string url;
};

// One engine query with its redirect rule, retries and 12-second limit.
core::Result<std::vector<WebSearchHit>> query_search_index(const IndexClient& client, const IndexEngine& engine,
                                                           std::string_view base_query,
                                                           const std::optional<std::string>& rewritten,
                                                           const QueryProfile& profile);

// The site-restricted query with a run of three or more years narrowed to
// one year (the nearest after `reference_year`, else the latest).
std::optional<std::string> rewrite_year_run(std::string_view query, const QueryProfile& profile, int reference_year);

// (provider label, hits) or "公开搜索索引未返回可用来源（...）；没有读取到正文".
core::Result<std::pair<std::string, std::vector<WebSearchHit>>> rank_search_engines(const IndexClient& client,
                                                                                    std::string_view query,
                                                                                    const QueryProfile& profile,
                                                                                    int reference_year);

}  // namespace velmora::web_search
