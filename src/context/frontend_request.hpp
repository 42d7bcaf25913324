#pragma once
// Answering a web view's request for a page or resource of the front end from
// the compiled-in asset table.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "context/frontend_asset_table.hpp"
#include "core/result.hpp"

namespace velmora::context {

struct AssetResponse {
  std::string key;                  // the entry that answered, e.g. "/index.html"
  std::vector<std::uint8_t> body;   // the file's uncompressed bytes
  std::string content_type;
  bool operator==(const AssetResponse&) const = default;
};

// `url_path` is the path part of the request URL, still percent-encoded and
// without query or fragment. A path that names no entry falls back to
// "index.html", so front-end routes show the main page; the call fails only
// when the table has no "/index.html" either or an entry is damaged.
core::Result<AssetResponse> resolve_frontend_request(const FrontendAssetTable& table, std::string_view url_path);

}  // namespace velmora::context
