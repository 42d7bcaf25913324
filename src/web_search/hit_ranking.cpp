/*
 * Filters search hits by address, site and matching terms, then orders them for a query. Two
 * stable sorts run in sequence: the first by score, the second by how many better hits the same
 * host already has. The second depends on the first, since occurrence numbers are given in score
 * order.
 */
#include "web_search/hit_ranking.hpp"

#include <algorithm>
#include <map>

#include "web/page_url.hpp"
#include "web_search/query_profile.hpp"
#include "web/unicode_text.hpp"

namespace velmora::web_search {
namespace {

// The bonus needs at least one matched term, so an unrelated official page gains nothing. ".gov."
// covers hosts such as data.gov.uk.
std::size_t authority_bonus(std::string_view host, std::size_t found) {
  if (found == 0) return 0;
  if ((host.size() > 3 && host.ends_with(".gov")) || host.find(".gov.") != std::string_view::npos) return 1;
  if (host.size() > 3 && (host.ends_with(".edu") || host.ends_with(".int"))) return 1;
  return 0;
}

}  // namespace

std::vector<WebSearchHit> rank_hits_for_query(std::vector<WebSearchHit> hits, const QueryProfile& profile) {
  struct Scored {
    WebSearchHit hit;
    std::string host;
    std::size_t score;
    std::size_t occurrence = 0;
  };
  std::vector<Scored> kept;
  UrlKeySet seen;
  for (auto& hit : hits) {
    auto url = web::validate_public_page_url(hit.url);
    if (!url || !url_in_site_domains(profile.site_domains, *url)) continue;
    auto text = web::unicode_lower(hit.title + " " + hit.snippet + " " + url->href());
    auto found = count_contained(profile.terms, text);
    // The quorum is waived when the query has no terms or names addresses itself.
    if (!profile.terms.empty() && profile.urls.empty() && !passes_term_quorum(profile.terms.size(), found)) continue;
    // Only hits that passed the filters are recorded; of several with one key, the first is kept.
    if (!seen.insert(web::url_key(*url)).second) continue;
    std::string_view host = url->host;
    while (host.starts_with("www.")) host.remove_prefix(4);
    auto in_title = count_contained(profile.terms, web::unicode_lower(hit.title));
    auto years = count_contained(profile.years, text);
    // Title terms are also part of found, so each is worth 8. Two terms, one of them in the title,
    // and one year give 10 + 3 + 2 = 15.
    std::size_t score = 5 * found + 3 * in_title + 2 * years + authority_bonus(host, found);
    kept.push_back({std::move(hit), std::string(host), score});
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Scored& a, const Scored& b) { return a.score > b.score; });
  std::map<std::string, std::size_t> per_host;
  for (auto& item : kept) item.occurrence = ++per_host[item.host];
  // With hosts A, A, B in score order the occurrences are 1, 2, 1, and the result is A, B, A.
  std::stable_sort(kept.begin(), kept.end(), [](const Scored& a, const Scored& b) { return a.occurrence < b.occurrence; });
  std::vector<WebSearchHit> ordered;
  for (auto& item : kept) ordered.push_back(std::move(item.hit));
  return ordered;
}

}  // namespace velmora::web_search
