#pragma once
// How the two commands' answers are written: the result and hit records with
// the key order and presence rules the front end reads.
#include "core/json/record.hpp"
#include "web_search/page_source.hpp"
#include "web_search/search_types.hpp"

namespace velmora::core {

template <>
struct JsonRecord<web_search::PublicPageSource> {
  using T = web_search::PublicPageSource;
  static constexpr std::string_view name = "PublicPageSource";
  static constexpr auto fields = std::tuple{field("url", &T::url), field("status", &T::status),
                                            field("html", &T::html), field("truncated", &T::truncated)};
};

template <>
struct JsonRecord<web_search::DocumentLink> {
  using T = web_search::DocumentLink;
  static constexpr std::string_view name = "SearchDocumentLink";
  static constexpr auto fields = std::tuple{field("title", &T::title), field("url", &T::url)};
};

}  // namespace velmora::core

namespace velmora::web_search {

// Hits carry a read flag in memory and "read" / "discovery_only" on the wire.
core::Json search_result_json(const WebSearchResult& result);

}  // namespace velmora::web_search
