#pragma once
// The records of one web search: the analysed query that steers every step,
// and the hits and result the command answers with.
#include <optional>
#include <string>
#include <vector>

#include "core/url.hpp"

namespace velmora::web_search {

struct DocumentLink {
  std::string title;
  std::string url;
};

struct WebSearchHit {
  std::string title;
  std::string url;
  std::string snippet;
  std::optional<std::string> published_at;
  bool read = false;  // "read" / "discovery_only"
  std::optional<std::string> read_note;
  std::optional<std::string> content;
  std::vector<DocumentLink> document_links;
};

struct WebSearchResult {
  std::string query;
  std::string provider;
  std::string searched_at;
  std::vector<WebSearchHit> results;
};

// The analysed query. `terms` are the primary terms every relevance test
// counts; `years` serve as the secondary ones.
struct QueryProfile {
  std::string query;
  std::vector<std::string> terms;
  std::vector<std::string> years;
  std::vector<std::string> site_domains;
  std::vector<core::Url> urls;
};

}  // namespace velmora::web_search
