// libFuzzer target: the sitemap reader over arbitrary bytes. Any crash, leak
// or undefined behaviour is a finding; so is an accepted document that breaks
// the location limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "web_search/sitemap_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora::web_search;
  const auto document = parse_sitemap(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!document) return 0;
  if (document->locations.size() > kMaxSitemapLocations) std::abort();
  for (const auto& location : document->locations)
    if (location.empty() || location.size() > 1800) std::abort();
  return 0;
}
