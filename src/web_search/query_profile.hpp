#pragma once
// Query analysis and the scope tests that keep a search inside what was
// asked: the site domains, the addresses named in the query and enough of
// its terms.
#include <set>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "web_search/search_types.hpp"

namespace velmora::web_search {

inline constexpr std::size_t kMaxQueryChars = 500;
inline constexpr std::size_t kMaxTerms = 64;
inline constexpr std::size_t kMaxListedUrlBytes = 1800;

core::Result<QueryProfile> build_query_profile(std::string_view query);

bool url_in_site_domains(const std::vector<std::string>& domains, const core::Url& url);
void drop_site_label_terms(QueryProfile& profile);
void add_site_domain(QueryProfile& profile, const std::string& domain);

// How many of `terms` occur in `text` (each counted once).
std::size_t count_contained(const std::vector<std::string>& terms, std::string_view text);
// With at most two terms one must occur, with more terms two.
bool passes_term_quorum(std::size_t terms, std::size_t found);

// The hit's address when it lies in the site domains and, for a profile with
// terms and no named addresses, its title, snippet and address carry enough
// of the terms.
std::optional<core::Url> hit_in_scope(const QueryProfile& profile, const WebSearchHit& hit);

// A site crawled for its sitemaps: the domain and its www form.
struct SiteRecord {
  std::string root;
  std::string base_host;
  std::string www_host;
};
std::optional<core::Url> accept_listed_url(const SiteRecord& site, std::string_view text);

using UrlKeySet = std::set<std::string>;
bool is_unseen_url(const UrlKeySet& keys, std::string_view text);

bool is_publication_section_label(std::string_view text);

}  // namespace velmora::web_search
