/*
 * Turns a request path into a table entry and its decompressed body. The path is trimmed and
 * percent-decoded, then tried as a file, with ".html" added, as a folder's index and last as the
 * main page. asset_key brings each candidate to the form of the table's keys, and the first entry
 * found decides the result.
 */
#include "context/frontend_request.hpp"

#include <algorithm>
#include <array>

#include "context/content_type.hpp"
#include "core/hex.hpp"
#include "core/result.hpp"

namespace velmora::context {
namespace {

// "%XX" becomes its byte; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && core::hex_digit_value(text[i + 1]) >= 0 && core::hex_digit_value(text[i + 2]) >= 0) {
      out += static_cast<char>(core::hex_digit_value(text[i + 1]) * 16 + core::hex_digit_value(text[i + 2]));
      // Decoded bytes are not read again: "%2541" gives "%41", not "A".
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// "/" in front and "/" between the components; "\" separates as "/" does and
// empty components (doubled separators) vanish.
std::string asset_key(std::string_view path) {
  std::string key;
  std::size_t start = 0;
  while (start <= path.size()) {
    // At the last component, end is the text's size, so start becomes size + 1 and the loop ends.
    // "a//b\c" becomes "/a/b/c".
    const std::size_t end = std::min(path.find_first_of("/\\", start), path.size());
    if (end > start) {
      key += '/';
      key += path.substr(start, end - start);
    }
    start = end + 1;
  }
  return key.empty() ? "/" : key;
}

}  // namespace

core::Result<AssetResponse> resolve_frontend_request(const FrontendAssetTable& table, std::string_view url_path) {
  std::string_view trimmed = url_path;
  if (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  // Decoding comes before asset_key splits the path, so "%2F" separates components just as "/"
  // does.
  std::string path = percent_decode(trimmed);
  if (path.starts_with('/')) path.erase(0, 1);
  if (path.empty()) path = "index.html";

  const std::array<std::string, 4> candidates = {path, path + ".html", path + "/index.html", "index.html"};
  for (const std::string& candidate : candidates) {
    const AssetEntry* entry = table.find(asset_key(candidate));
    if (!entry) continue;
    auto body = decompress_asset(*entry);
    // A damaged entry ends the call with its error; the later candidates are not tried in its
    // place.
    VELMORA_TRY(body);
    std::string type(content_type_of(entry->key, *body));
    return AssetResponse{std::string(entry->key), std::move(*body), std::move(type)};
  }
  return core::fail("the front end has no page for " + std::string(url_path));
}

}  // namespace velmora::context
