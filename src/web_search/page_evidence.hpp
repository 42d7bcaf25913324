#pragma once
// What the search keeps of a read HTML page: its title, up to three document
// links, one excerpt from its readable text and tables, and why there is no
// excerpt. Walls (bot checks, logins, paywalls) are recognised first and read
// no further. Pure computation on fetched text.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/url.hpp"
#include "web/html_document.hpp"
#include "web_search/query_profile.hpp"
#include "web_search/search_types.hpp"

namespace velmora::web_search {

struct PageEvidence {
  std::vector<DocumentLink> document_links;
  std::optional<std::string> title;
  std::optional<std::string> excerpt;
  std::optional<std::string> status;  // "access_limited", "document_links_only"
};

// The evidence of a page, or why its markup is beyond the parse limits.
std::expected<PageEvidence, web::HtmlRefusal> extract_page_evidence(std::string_view html, const core::Url& page_url,
                                                               const QueryProfile& profile,
                                                               const web::HtmlLimits& limits = {});

bool detect_access_wall(const web::HtmlDocument& document, std::string_view title);

// The links of a site page that suit the query: at most `budget` "a[href]"
// elements examined, links outside script, noscript, template, footer and
// hidden elements, inside the site domains, not the page itself and not
// seen before; scored by query terms and years found.
struct LinkCandidate {
  WebSearchHit hit;
  std::size_t terms = 0;
  std::size_t years = 0;
};
std::vector<LinkCandidate> site_link_candidates(const web::HtmlDocument& document, const core::Url& page_url,
                                                const QueryProfile& profile, UrlKeySet& taken,
                                                std::size_t budget = 1600);

}  // namespace velmora::web_search
