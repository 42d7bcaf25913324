#pragma once
// The Sitemaps XML format (protocol 0.9): a page list (urlset) or a sitemap
// index, read strictly with Expat. Document types and entity declarations
// are refused outright, so no DTD is ever read.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::web_search {

inline constexpr std::size_t kMaxSitemapBytes = 4'194'304;
inline constexpr std::size_t kMaxSitemapLocations = 50'000;
inline constexpr std::size_t kMaxSitemapDepth = 24;

struct SitemapDocument {
  bool index = false;  // sitemapindex rather than urlset
  std::vector<std::string> locations;
};

// Nothing when the bytes are not an acceptable sitemap.
std::optional<SitemapDocument> parse_sitemap(std::string_view bytes);

}  // namespace velmora::web_search
