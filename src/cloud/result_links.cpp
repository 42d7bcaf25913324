/*
 * Rewrites links to generated images and videos so that they point at the cloud's own result
 * endpoints and carry redirect=0. A link is tried as a generated video, then as a generated image,
 * then as a link already on the base's endpoints; text that is none of these comes back trimmed
 * but otherwise unchanged.
 */
#include "cloud/result_links.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "core/url.hpp"

namespace velmora::cloud {

namespace {

// Links are read by the application's URL parser, as a browser reads them:
// the scheme and host lower-cased, dot segments resolved, and characters a
// browser escapes (a space in the query) escaped rather than refused.
std::optional<core::Url> parse_link(std::string_view text) {
  auto url = core::parse_url(text);
  if (!url) return std::nullopt;
  return std::move(*url);
}

bool is_generated_id_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

// Takes the id from the path alone, so a query is ignored: "/generated-images/ab-1.png?x=2" gives
// "ab-1.png". A "/" or "%" after the prefix refuses the link.
std::optional<std::string> generated_id(std::string_view text, std::string_view prefix) {
  const auto url = parse_link(text);
  if (!url || url->scheme != "https") return std::nullopt;
  if (!url->path.starts_with(prefix)) return std::nullopt;
  std::string id = url->path.substr(prefix.size());
  if (id.size() > kMaxGeneratedIdBytes || !std::ranges::all_of(id, is_generated_id_byte)) return std::nullopt;
  return id;
}

// A link of the cloud's own result endpoints on the base's host.
bool is_cloud_result_link(std::string_view text, std::string_view api_base) {
  const auto url = parse_link(text);
  const auto base = parse_link(api_base);
  if (!url || !base || url->scheme != "https" || !url->has_host()) return false;
  if (!core::equals_ignore_ascii_case(url->host, base->host)) return false;
  return url->path.starts_with(kImageResultsPath) || url->path.starts_with(kVideoResultsPath);
}

}  // namespace

std::optional<std::string> generated_image_id_from_url(std::string_view text) {
  return generated_id(text, "/generated-images/");
}

std::optional<std::string> generated_video_id_from_url(std::string_view text) {
  return generated_id(text, "/generated-videos/");
}

// Names are compared after decoding, so an escaped spelling of "redirect" goes too. Other pairs
// keep their order and duplicates.
core::FormFields query_pairs_without_redirect(std::string_view query) {
  core::FormFields pairs = core::form_urldecode(query);
  std::erase_if(pairs, [](const auto& pair) { return pair.first == "redirect"; });
  return pairs;
}

core::Result<std::string> resolve_result_link(std::string_view url, std::string_view api_base) {
  const std::string_view text = core::trim_unicode(url);
  std::string link;
  const auto video = generated_video_id_from_url(text);
  if (video) {
    link = std::string(api_base) + std::string(kVideoResultsPath) + *video;
  } else if (auto image = generated_image_id_from_url(text)) {
    link = std::string(api_base) + std::string(kImageResultsPath) + *image;
  } else if (is_cloud_result_link(text, api_base)) {
    link = std::string(text);
  } else {
    return std::string(text);
  }
  auto parsed = core::parse_url(link);
  if (!parsed) {
    // A video link passes on the parser's own error; the other kinds give the image text.
    if (video) return core::fail(std::move(parsed.error()));
    return core::fail("AI 图片结果地址格式无效");
  }
  core::FormFields pairs = query_pairs_without_redirect(parsed->query.value_or(""));
  // Appended after the old ones are gone, so exactly one is left: "a=1&redirect=1" becomes
  // "a=1&redirect=0".
  pairs.emplace_back("redirect", "0");
  parsed->query = core::form_urlencode(pairs);
  return parsed->href();
}

}  // namespace velmora::cloud
