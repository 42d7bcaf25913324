/*
 * Turns a request into a query profile, fills one list of hits from a single kind of source, and
 * passes that list through reading, reordering and de-duplication. The hits carry their own state:
 * `read`, `content` and `read_note` are set by read_pass and decide the final order. A set of URL
 * keys links the two reading passes, so the link fallback can leave out pages already tried. The
 * label travels beside the hits and names their source, but after a site search without hits it
 * holds the index error, which run_web_search may return at the end.
 */
#include "web_search/web_search_pipeline.hpp"

#include <algorithm>
#include <future>

#include "core/clock.hpp"
#include "core/deadline.hpp"
#include "web_search/bounded_parallel.hpp"
#include "web_search/hit_ranking.hpp"
#include "web_search/index_search.hpp"
#include "web_search/page_reader.hpp"
#include "web/page_url.hpp"
#include "web_search/query_profile.hpp"
#include "web_search/site_discovery.hpp"

namespace velmora::web_search {
namespace {

constexpr std::uint64_t kDefaultLimit = 6;
constexpr std::uint64_t kMaxLimit = 8;
// Counts the answers looked at, not those kept: an out-of-scope or repeated hit among the first 16
// still uses up its place.
constexpr std::size_t kMaxCloudHits = 16;
constexpr std::size_t kMaxReadsAtOnce = 3;
constexpr std::size_t kMaxFirstPassReads = 6;
constexpr std::size_t kMaxSecondPassReads = 3;
constexpr std::string_view kNoCandidates = "检索入口未找到符合查询范围的候选页面；正文尚未开始读取";
// Compared with the start of the label when no result is left: an index error beginning this way
// is returned as it is, any other outcome becomes kNoCandidates.
constexpr std::string_view kIndexFailurePrefix = "公开搜索索引未返回";

WebSearchHit timed_out(WebSearchHit hit) {
  hit.read = false;
  hit.content.reset();
  hit.read_note = "timeout";
  return hit;
}

// Reads the first `count` hits, at most three at a time, each within its own
// limit; results keep list order. A read still running at its deadline is
// answered "timeout" at once: its thread finishes alone with copies of what
// it reads, and its result is dropped. Unread hits follow with
// "not_selected".
std::vector<WebSearchHit> read_pass(const WebSearchEnvironment& environment, std::vector<WebSearchHit> hits,
                                    std::size_t count, const QueryProfile& profile, UrlKeySet& read_keys) {
  // The iterator arithmetic below needs a count no larger than the list; an empty list gives 0 and
  // an empty result.
  count = std::min(count, hits.size());
  // Keys are noted before reading starts, so a page that times out or fails also counts as tried.
  // A hit whose URL does not parse leaves no key but keeps its place in the pass.
  for (std::size_t i = 0; i < count; ++i)
    if (auto url = core::parse_url(hits[i].url)) read_keys.insert(web::url_key(*url));
  struct Reads {
    PublicGuard guard;
    std::vector<WebSearchHit> hits;
    QueryProfile profile;
  };
  // The worker lambda holds this shared copy by value, which keeps guard, hits and profile alive
  // for a thread that outlasts read_pass. References to the caller's objects could dangle there.
  auto reads = std::make_shared<const Reads>(
      Reads{environment.guard, std::vector<WebSearchHit>(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(count)),
            profile});
  auto read = map_within_limit<WebSearchHit>(
      count, kMaxReadsAtOnce, environment.limits.page_read,
      [reads](std::size_t index, const core::Deadline& deadline) {
        auto result = read_search_result_page(reads->guard, reads->hits[index], reads->profile, deadline.when());
        // A read that comes back after its deadline is answered as a timeout too, so late content
        // is never mixed in.
        return deadline.expired() ? timed_out(reads->hits[index]) : result;
      },
      [&hits](std::size_t index) { return timed_out(hits[index]); });
  // The tail is moved out only now, since `hits` had to stay intact for the timeout answers above.
  // With 8 hits and a count of 6, the last two are appended unread, keeping a note they already
  // had.
  for (std::size_t i = count; i < hits.size(); ++i) {
    auto hit = std::move(hits[i]);
    if (!hit.read_note) hit.read_note = "not_selected";
    hit.read = false;
    hit.content.reset();
    read.push_back(std::move(hit));
  }
  return read;
}

bool any_hit_in_scope(const QueryProfile& profile, const std::vector<WebSearchHit>& hits) {
  return std::any_of(hits.begin(), hits.end(), [&](const WebSearchHit& h) { return hit_in_scope(profile, h).has_value(); });
}

// Needs at least one site domain, because it takes the first without checking; run_web_search
// calls it only for a search with exactly one.
std::vector<WebSearchHit> site_link_fallback(const WebSearchEnvironment& environment, const QueryProfile& profile) {
  auto root = web::validate_public_page_url("https://" + profile.site_domains.front() + "/");
  if (!root) return {};
  auto links = discover_site_links(environment.guard, *root, profile, environment.limits.site_link_page);
  auto in_scope = std::count_if(links.begin(), links.end(), [&](const WebSearchHit& h) { return hit_in_scope(profile, h).has_value(); });
  // With fewer than two usable links on the home page, one more page is searched: the first link
  // that is a valid public page, not a document and not the root itself.
  if (in_scope < 2) {
    for (const auto& link : links) {
      auto page = web::validate_public_page_url(link.url);
      if (!page || web::is_document_url(*page) || page->path == "/") continue;
      auto more = discover_site_links(environment.guard, *page, profile, environment.limits.site_link_page);
      links.insert(links.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
      // The insert may reallocate `links` while the loop still iterates over it, so the loop has
      // to end here; this also keeps the fallback to one extra page.
      break;
    }
  }
  return links;
}

// Answers a label with its hits. A bad proxy ends the search with an error, and so does a failed
// index when no site is named; with a site, the sitemaps can still make up for that failure.
core::Result<std::pair<std::string, std::vector<WebSearchHit>>> index_source(const WebSearchEnvironment& environment,
                                                                             const WebSearchRequest& request,
                                                                             const QueryProfile& profile) {
  IndexClient client;
  if (request.proxy) {
    auto proxy = index_proxy_url(*request.proxy);
    VELMORA_TRY(proxy);
    client.proxy = std::move(*proxy);
  }
  client.ca_file = environment.guard.ca_file;
  client.endpoints = environment.indexes;
  client.request_limit = environment.limits.index_request;
  client.retry_limit = environment.limits.index_retry;
  if (profile.site_domains.empty())
    return rank_search_engines(client, profile.query, profile, request.reference_year);

  // The crawl runs beside the index query, so the two waits overlap. The lambda may capture by
  // reference because get() below waits for it before this function returns.
  auto sitemap = std::async(std::launch::async, [&] {
    SiteCrawlLimits limits;
    // The environment can shorten the crawl's own limit but not lengthen it.
    limits.crawl = std::min(limits.crawl, environment.limits.sitemap_discovery);
    return discover_sitemap_pages(environment.guard, profile, limits);
  });
  auto indexed = rank_search_engines(client, profile.query, profile, request.reference_year);
  auto sitemap_hits = sitemap.get();
  if (!sitemap_hits.empty()) {
    // Sitemap pages replace the index hits when the index failed or found nothing in scope;
    // otherwise they are appended after them. The failure test comes first because
    // `indexed->second` exists only on success.
    if (!indexed || !any_hit_in_scope(profile, indexed->second))
      return std::make_pair(std::string("指定站点地图"), std::move(sitemap_hits));
    auto& hits = indexed->second;
    hits.insert(hits.end(), std::make_move_iterator(sitemap_hits.begin()), std::make_move_iterator(sitemap_hits.end()));
    return std::make_pair(indexed->first + " + 指定站点地图", std::move(hits));
  }
  // An index failure without sitemap pages is passed on as a success with an empty list, so that
  // run_web_search still reaches the site-link fallback instead of stopping at the error.
  if (indexed) return indexed;
  // No hits: the index error stands in for the label.
  return std::make_pair(indexed.error(), std::vector<WebSearchHit>{});
}

}  // namespace

std::string searched_at_text(std::int64_t unix_millis) {
  return unix_millis % 1000 == 0 ? core::format_rfc3339_utc_seconds(unix_millis) : core::format_rfc3339_utc(unix_millis);
}

core::Result<WebSearchResult> run_web_search(const WebSearchEnvironment& environment, const WebSearchRequest& request) {
  auto profile = build_query_profile(request.query);
  VELMORA_TRY(profile);
  if (request.source_domain) {
    auto host = web::parse_source_domain(*request.source_domain);
    VELMORA_TRY(host);
    // Each site the query names must equal the source domain exactly; a query naming none passes.
    if (std::any_of(profile->site_domains.begin(), profile->site_domains.end(),
                    [&](const std::string& d) { return d != *host; }))
      return core::fail("查询中的站点与指定来源域名不一致。");
    // This rewritten text is what the cloud search and the indexes receive, and what the result
    // reports as its query.
    if (profile->urls.empty()) profile->query = "site:" + *host + " " + profile->query;
    add_site_domain(*profile, *host);
  }
  for (const auto& url : profile->urls)
    if (!url_in_site_domains(profile->site_domains, url)) return core::fail("指定的网页链接超出来源域名范围。");
  // A missing limit gives 6, 0 is raised to 1 and 20 is lowered to 8.
  const std::size_t limit = static_cast<std::size_t>(std::clamp<std::uint64_t>(request.limit.value_or(kDefaultLimit), 1, kMaxLimit));

  std::string label;
  std::vector<WebSearchHit> hits;
  bool from_cloud = false;
  if (request.cloud && profile->urls.empty()) {
    std::optional<std::string> domain;
    if (profile->site_domains.size() == 1) domain = profile->site_domains.front();
    if (auto answer = request.cloud(profile->query, domain)) {
      UrlKeySet seen;
      for (std::size_t i = 0; i < answer->hits.size() && i < kMaxCloudHits; ++i) {
        auto hit = answer->hits[i];
        // Later steps rely on `read` to mean that read_pass fetched the page, so a value from the
        // cloud answer is cleared.
        hit.read = false;
        auto url = hit_in_scope(*profile, hit);
        if (!url || !seen.insert(web::url_key(*url)).second) continue;
        hits.push_back(std::move(hit));
      }
      // A failed cloud search, or one whose hits all fell out of scope, leaves from_cloud false
      // and the indexes are asked instead.
      if (!hits.empty()) {
        from_cloud = true;
        label = answer->ranked_by_model ? "SearXNG · 钱包搜索模型排序" : "SearXNG";
      }
    }
  }
  if (!from_cloud && !profile->urls.empty()) {
    label = "指定公开 URL";
    for (const auto& url : profile->urls) {
      WebSearchHit hit;
      hit.title = hit.url = url.href();
      hits.push_back(std::move(hit));
    }
  } else if (!from_cloud) {
    auto indexed = index_source(environment, request, *profile);
    VELMORA_TRY(indexed);
    label = std::move(indexed->first);
    hits = std::move(indexed->second);
  }
  // Taken before the link fallback adds anything: it later decides whether the label is extended
  // or replaced.
  const bool scope_flag = any_hit_in_scope(*profile, hits);
  // Cloud hits keep the order they arrived in.
  if (!from_cloud) hits = rank_hits_for_query(std::move(hits), *profile);
  const bool single_site = profile->urls.empty() && profile->site_domains.size() == 1;

  UrlKeySet read_keys;
  // Two spare reads make up for pages that fail, within a ceiling of six: limit 1 reads up to 3,
  // limit 3 up to 5, limit 8 up to 6.
  hits = read_pass(environment, std::move(hits), std::min(limit + 2, kMaxFirstPassReads), *profile, read_keys);
  bool any_read = std::any_of(hits.begin(), hits.end(), [](const WebSearchHit& h) { return h.read; });
  if (single_site && !any_read) {
    auto links = rank_hits_for_query(site_link_fallback(environment, *profile), *profile);
    std::erase_if(links, [&](const WebSearchHit& h) { return !is_unseen_url(read_keys, h.url); });
    if (!links.empty()) {
      // No keys means the first pass had no usable address, so the links get its full allowance.
      // Otherwise at most three more are read: with limit 6 and ten links, 6 in the first case and
      // 3 in the second.
      std::size_t count = read_keys.empty() ? std::min({links.size(), limit + 2, kMaxFirstPassReads})
                                            : std::min(links.size(), kMaxSecondPassReads);
      auto read_links = read_pass(environment, std::move(links), count, *profile, read_keys);
      hits.insert(hits.end(), std::make_move_iterator(read_links.begin()), std::make_move_iterator(read_links.end()));
      label = scope_flag ? label + " + 指定站点链接" : "指定站点链接";
    }
  }
  // Read pages move to the front; the stable sort keeps the ranking within both groups.
  std::stable_sort(hits.begin(), hits.end(), [](const WebSearchHit& a, const WebSearchHit& b) { return a.read && !b.read; });
  UrlKeySet final_keys;
  std::vector<WebSearchHit> results;
  for (auto& hit : hits) {
    auto url = core::parse_url(hit.url);
    // Since duplicates are dropped after the sort, a read copy of a page wins over an unread one.
    if (!url || !final_keys.insert(web::url_key(*url)).second) continue;
    results.push_back(std::move(hit));
    if (results.size() == limit) break;
  }
  if (results.empty()) {
    if (label.starts_with(kIndexFailurePrefix)) return core::fail(label);
    return core::fail(std::string(kNoCandidates));
  }
  return WebSearchResult{profile->query, label, searched_at_text(request.now_unix_millis), std::move(results)};
}

}  // namespace velmora::web_search
