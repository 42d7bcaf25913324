/*
 * Finds pages of a site by asking the site itself, in two independent ways. The sitemap crawl
 * picks a site from the profile, reads robots.txt for sitemap addresses, parses a few sitemaps and
 * ranks their pages by the query terms and years in the path. The link search loads a single page
 * and ranks the links on it by the same two counts. Failures are not reported: a file that cannot
 * be used is passed over, and the caller gets fewer hits or none. Deadlines and small fixed caps
 * bound the work, so the order in which addresses are tried decides what is found.
 */
#include "web_search/site_discovery.hpp"

#include <algorithm>

#include "core/control_characters.hpp"
#include "core/deadline.hpp"
#include "core/text.hpp"
#include "web_search/page_evidence.hpp"
#include "web_search/page_reader.hpp"
#include "web/page_url.hpp"
#include "web_search/response_checks.hpp"
#include "web_search/sitemap_reader.hpp"
#include "web/unicode_text.hpp"

namespace velmora::web_search {
namespace {

constexpr std::size_t kRobotsLimit = 65'536;
constexpr std::size_t kMaxSitemapFetches = 3;
constexpr std::size_t kMaxChildSitemaps = 2;
constexpr std::size_t kMaxSitemapHits = 8;
constexpr std::size_t kMaxLinkHits = 12;

std::optional<SiteRecord> site_of(const QueryProfile& profile) {
  for (const auto& domain : profile.site_domains) {
    auto root = web::validate_public_page_url("https://" + domain + "/");
    if (!root || root->host != domain || root->path != "/") continue;
    SiteRecord site;
    site.root = root->href();
    site.base_host = domain.starts_with("www.") ? domain.substr(4) : domain;
    site.www_host = "www." + site.base_host;
    return site;
  }
  return std::nullopt;
}

// Narrower than a domain test: only the base host and its www form match, so "docs.example.com" is
// outside. Trailing dots are removed because "example.com." names the same host.
bool in_site(const SiteRecord& site, const core::Url& url) {
  if (url.scheme != "http" && url.scheme != "https") return false;
  std::string_view host = url.host;
  while (host.ends_with('.')) host.remove_suffix(1);
  return host == site.base_host || host == site.www_host;
}

// A sitemap gives no titles, so the last path segment serves as one: "/docs/setup-guide/" gives
// "setup-guide". The root path gives an empty title.
std::string sitemap_title(const core::Url& url) {
  auto path = web::decoded_url_path(url);
  while (path.ends_with('/')) path.pop_back();
  auto segment = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  std::string clean;
  // Percent-decoding can bring control characters into the segment, so they are removed after it.
  for (char32_t c : web::scalars_of(segment))
    if (!core::is_control_character(c)) web::append_utf8(clean, c);
  return std::string(core::take_scalars(clean, 160));
}

struct PageCandidate {
  core::Url url;
  std::size_t terms;
  std::size_t years;
};

std::vector<PageCandidate> sitemap_page_candidates(const std::vector<core::Url>& pages, const QueryProfile& profile,
                                                   UrlKeySet& seen) {
  std::vector<PageCandidate> candidates;
  // Without terms no path could be judged relevant, so nothing is offered.
  if (profile.terms.empty()) return candidates;
  for (const auto& page : pages) {
    auto path = web::unicode_lower(web::decoded_url_path(page));
    auto terms = count_contained(profile.terms, path);
    if (terms == 0) continue;
    // When the query itself names addresses, one matching term is enough; otherwise the quorum for
    // the number of terms must be met.
    if (profile.urls.empty() && !passes_term_quorum(profile.terms.size(), terms)) continue;
    // Tested last, so a page's key is recorded only when the page becomes a candidate.
    if (!seen.insert(web::url_key(page)).second) continue;
    candidates.push_back({page, terms, count_contained(profile.years, path)});
  }
  // Terms outrank years: two terms and no year come before one term and one year. The stable sort
  // keeps sitemap order for ties.
  std::stable_sort(candidates.begin(), candidates.end(), [](const PageCandidate& a, const PageCandidate& b) {
    return a.terms != b.terms ? a.terms > b.terms : a.years > b.years;
  });
  return candidates;
}

// A fetch of the crawl ends `per_fetch` from now, or with the crawl.
Deadline fetch_deadline(const core::Deadline& crawl_end, std::chrono::milliseconds per_fetch) {
  // With a crawl of 8 s and 3 s per fetch, a fetch begun at 6.5 s must end at 8 s, not at 9.5 s.
  return std::min(crawl_end.when(), core::Deadline(per_fetch).when());
}

}  // namespace

std::optional<std::string> fetch_site_file(const PublicGuard& guard, std::string_view url, SiteFileKind kind,
                                           const SiteRecord& site, Deadline deadline) {
  bool robots = kind == SiteFileKind::robots;
  // Handed to the fetch as its scope, so that redirects are held to the same site rule.
  auto scope = [&site](const core::Url& next) { return in_site(site, next); };
  std::size_t limit = robots ? kRobotsLimit : kMaxSitemapBytes;
  auto response = fetch_public_page_with_redirects(guard, url, robots ? "text/plain" : "application/xml, text/xml",
                                                   scope, limit, deadline);
  if (!response || response->status != 200) return std::nullopt;
  auto type = check_page_response_headers(*response);
  if (!type) return std::nullopt;
  auto media = media_type_of(*type);
  // The "+xml" suffix admits types such as application/rss+xml; whether the body really is a
  // sitemap is left to parse_sitemap.
  bool accepted = robots ? media == "text/plain"
                         : media == "text/xml" || media == "application/xml" ||
                               (media.starts_with("application/") && media.ends_with("+xml"));
  if (!accepted) return std::nullopt;
  auto body = read_limited_body(*response, limit);
  // A cut body is refused outright: half an XML document does not parse, and the last line of a
  // cut robots.txt could hold a shortened address.
  if (!body || body->truncated) return std::nullopt;
  return std::move(body->bytes);
}

std::vector<std::string> sitemap_lines_from_robots(std::string_view robots, const core::Url& robots_url,
                                                   const SiteRecord& site, UrlKeySet& seen, std::size_t count) {
  std::vector<std::string> found;
  std::size_t start = 0;
  // The `<=` lets a last line without a newline be read; after it, `start` becomes size + 1 and
  // ends the loop.
  while (start <= robots.size() && found.size() < count) {
    auto end = robots.find('\n', start);
    auto line = robots.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    start = end == std::string_view::npos ? robots.size() + 1 : end + 1;
    // Bad bytes cost only their own line, not the whole file.
    if (!core::is_valid_utf8(line)) continue;
    while (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
    // Everything from "#" on is a comment, which also removes a fragment from an address. The trim
    // takes off the "\r" of CRLF files.
    line = core::trim_unicode(line.substr(0, line.find('#')));
    // Splits at the first colon only, so the one in "https:" stays in the value.
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (!core::equals_ignore_ascii_case(core::trim_unicode(line.substr(0, colon)), "sitemap")) continue;
    auto value = core::trim_unicode(line.substr(colon + 1));
    auto resolved = web::validate_public_page_url(value, &robots_url);
    if (!resolved) continue;
    auto accepted = accept_listed_url(site, resolved->href());
    if (!accepted || !seen.insert(web::url_key(*accepted)).second) continue;
    found.push_back(accepted->href());
  }
  return found;
}

void order_urls_by_path_relevance(std::vector<core::Url>& urls, const QueryProfile& profile) {
  if (urls.size() < 2) return;
  struct Keyed {
    core::Url url;
    std::size_t terms, years;
    bool default_map;
  };
  std::vector<Keyed> keyed;
  for (auto& url : urls) {
    // Both counts and the default-map test use this copy, because `url` is moved away in the next
    // statement.
    auto path = web::unicode_lower(web::decoded_url_path(url));
    keyed.push_back({std::move(url), count_contained(profile.terms, path), count_contained(profile.years, path),
                     path == "/sitemap.xml"});
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.terms != b.terms) return a.terms > b.terms;
    if (a.years != b.years) return a.years > b.years;
    return a.default_map && !b.default_map;
  });
  urls.clear();
  for (auto& k : keyed) urls.push_back(std::move(k.url));
}

std::vector<WebSearchHit> discover_sitemap_pages(const PublicGuard& guard, const QueryProfile& profile,
                                                 const SiteCrawlLimits& limits) {
  std::vector<WebSearchHit> hits;
  auto site = site_of(profile);
  if (!site) return hits;
  const core::Deadline crawl_end(limits.crawl);
  // site_of built the root from a validated address, which is why the parse results here are used
  // without a test.
  auto root = *core::parse_url(site->root);
  auto robots_url = *core::parse_url("/robots.txt", &root);
  UrlKeySet robots_seen;
  std::vector<core::Url> sitemaps;
  if (auto robots = fetch_site_file(guard, robots_url.href(), SiteFileKind::robots, *site,
                                    fetch_deadline(crawl_end, limits.per_fetch))) {
    for (const auto& text : sitemap_lines_from_robots(*robots, robots_url, *site, robots_seen))
      sitemaps.push_back(*core::parse_url(text));
  }
  order_urls_by_path_relevance(sitemaps, profile);
  // Added after the ordering, so the usual location is tried last, whatever robots.txt listed. If
  // it was listed there too, `visited` skips the second entry.
  sitemaps.push_back(*core::parse_url("/sitemap.xml", &root));

  UrlKeySet visited, page_keys;
  std::size_t fetches = 0, children = 0;
  auto read_sitemap = [&](const core::Url& url) -> std::optional<SitemapDocument> {
    // Counted before the fetch, so failed attempts use up the budget as well; the robots.txt fetch
    // is not counted.
    ++fetches;
    auto body = fetch_site_file(guard, url.href(), SiteFileKind::sitemap, *site,
                                fetch_deadline(crawl_end, limits.per_fetch));
    if (!body) return std::nullopt;
    auto document = parse_sitemap(*body);
    if (!document) return std::nullopt;
    // The unchecked parse_url calls on locations further down rely on this filter having run.
    std::erase_if(document->locations, [&](const std::string& loc) { return !accept_listed_url(*site, loc); });
    return document;
  };
  for (const auto& sitemap : sitemaps) {
    if (fetches >= kMaxSitemapFetches || crawl_end.expired()) break;
    if (!visited.insert(web::url_key(sitemap)).second) continue;
    auto document = read_sitemap(sitemap);
    if (!document) continue;
    std::vector<core::Url> pages;
    if (!document->index) {
      for (const auto& loc : document->locations) pages.push_back(*core::parse_url(loc));
    } else {
      std::vector<core::Url> child_maps;
      for (const auto& loc : document->locations) child_maps.push_back(*core::parse_url(loc));
      order_urls_by_path_relevance(child_maps, profile);
      for (const auto& child : child_maps) {
        // An index and two children make three fetches, which uses up both caps at once, so no
        // further sitemap is read after that.
        if (children >= kMaxChildSitemaps || fetches >= kMaxSitemapFetches || crawl_end.expired()) break;
        if (!visited.insert(web::url_key(child)).second) continue;
        ++children;
        auto child_document = read_sitemap(child);
        // Only one level of nesting is followed; an index inside an index adds no pages.
        if (child_document && !child_document->index)
          for (const auto& loc : child_document->locations) pages.push_back(*core::parse_url(loc));
      }
    }
    auto candidates = sitemap_page_candidates(pages, profile, page_keys);
    // A sitemap with no matching page lets the next one be tried, while the first with a match
    // ends the crawl, even with a single hit.
    if (candidates.empty()) continue;
    for (std::size_t i = 0; i < candidates.size() && i < kMaxSitemapHits; ++i) {
      WebSearchHit hit;
      hit.title = sitemap_title(candidates[i].url);
      hit.url = candidates[i].url.href();
      // `read` stays false: the page was only listed, and this note records where it came from.
      hit.read_note = "sitemap_location";
      hits.push_back(std::move(hit));
    }
    break;
  }
  return hits;
}

std::vector<WebSearchHit> discover_site_links(const PublicGuard& guard, const core::Url& page,
                                              const QueryProfile& profile, std::chrono::milliseconds limit) {
  const core::Deadline deadline(limit);
  std::vector<WebSearchHit> hits;
  // Uses the profile's domains directly, not the in_site rule of the sitemap crawl.
  auto scope = [&profile](const core::Url& next) { return url_in_site_domains(profile.site_domains, next); };
  auto response = fetch_public_page_with_redirects(guard, page.href(), "text/html, application/xhtml+xml", scope,
                                                   kReadBodyLimit, deadline.when());
  if (!response || response->status != 200) return hits;
  auto type = check_page_response_headers(*response);
  if (!type) return hits;
  auto media = media_type_of(*type);
  if (media != "text/html" && media != "application/xhtml+xml") return hits;
  auto body = read_limited_body(*response, kReadBodyLimit);
  if (!body) return hits;
  // Unlike a sitemap, a cut page is still used, since its first part can hold useful links; the
  // decoder is told of the cut.
  auto text = decode_page_text(body->bytes, *type, true, body->truncated);
  if (!text || deadline.expired()) return hits;
  web::HtmlLimits limits;
  limits.deadline = deadline.when();
  auto parsed = web::HtmlDocument::parse(*text, limits);
  if (!parsed) return hits;
  const web::HtmlDocument& document = *parsed;
  const auto* title = document.select_first("title");
  // Links on a page that only shows an access wall say nothing about the content sought, so none
  // are taken.
  if (detect_access_wall(document, title ? document.normalized_text(title) : std::string())) return hits;
  UrlKeySet taken;
  // Given the response's own address instead of `page`, because the two can differ after a
  // redirect.
  auto candidates = site_link_candidates(document, response->url, profile, taken);
  std::stable_sort(candidates.begin(), candidates.end(), [](const LinkCandidate& a, const LinkCandidate& b) {
    return a.terms != b.terms ? a.terms > b.terms : a.years > b.years;
  });
  // Running out of time here drops the candidates already found; the caller gets an empty list,
  // not a partial one.
  if (deadline.expired()) return hits;
  for (std::size_t i = 0; i < candidates.size() && i < kMaxLinkHits; ++i) hits.push_back(std::move(candidates[i].hit));
  return hits;
}

}  // namespace velmora::web_search
