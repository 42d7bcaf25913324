#include "cloud/result_links.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "cloud/api_base.hpp"
#include "core/text.hpp"

namespace velmora::cloud {

namespace {

struct UrlHandleFree {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleFree>;

// Parsing resolves dot segments and lower-cases the scheme, as a browser would.
std::optional<UrlHandle> parse_link(std::string_view text, CURLUcode* error = nullptr) {
  UrlHandle url(curl_url());
  if (!url) return std::nullopt;
  const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), 0);
  if (error != nullptr) *error = code;
  if (code != CURLUE_OK) return std::nullopt;
  return url;
}

std::string link_part(const UrlHandle& url, CURLUPart part) {
  char* value = nullptr;
  std::string out;
  if (curl_url_get(url.get(), part, &value, 0) == CURLUE_OK && value != nullptr) out = value;
  curl_free(value);
  return out;
}

bool is_generated_id_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

std::optional<std::string> generated_id(std::string_view text, std::string_view prefix) {
  const auto url = parse_link(text);
  if (!url || core::ascii_lower(link_part(*url, CURLUPART_SCHEME)) != "https") return std::nullopt;
  const std::string path = link_part(*url, CURLUPART_PATH);
  if (!path.starts_with(prefix)) return std::nullopt;
  std::string id = path.substr(prefix.size());
  if (id.size() > kMaxGeneratedIdBytes || !std::ranges::all_of(id, is_generated_id_byte)) return std::nullopt;
  return id;
}

// A link of the cloud's own result endpoints on the base's host.
bool is_cloud_result_link(std::string_view text, std::string_view api_base) {
  const auto url = parse_link(text);
  if (!url || core::ascii_lower(link_part(*url, CURLUPART_SCHEME)) != "https") return false;
  const std::string host = link_part(*url, CURLUPART_HOST);
  if (host.empty() || !core::equals_ignore_ascii_case(host, url_host(api_base))) return false;
  const std::string path = link_part(*url, CURLUPART_PATH);
  return path.starts_with(kImageResultsPath) || path.starts_with(kVideoResultsPath);
}

}  // namespace

std::optional<std::string> generated_image_id_from_url(std::string_view text) {
  return generated_id(text, "/generated-images/");
}

std::optional<std::string> generated_video_id_from_url(std::string_view text) {
  return generated_id(text, "/generated-videos/");
}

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
  CURLUcode code = CURLUE_OK;
  auto parsed = parse_link(link, &code);
  if (!parsed) {
    if (video) return core::fail(curl_url_strerror(code));
    return core::fail("AI 图片结果地址格式无效");
  }
  core::FormFields pairs = query_pairs_without_redirect(link_part(*parsed, CURLUPART_QUERY));
  pairs.emplace_back("redirect", "0");
  const std::string fragment = link_part(*parsed, CURLUPART_FRAGMENT);
  const std::string host = core::ascii_lower(link_part(*parsed, CURLUPART_HOST));
  // The new query is written here rather than set on the parsed link: the
  // URL library would rewrite its escapes in lower-case hex.
  if (curl_url_set(parsed->get(), CURLUPART_HOST, host.c_str(), 0) != CURLUE_OK ||
      curl_url_set(parsed->get(), CURLUPART_QUERY, nullptr, 0) != CURLUE_OK ||
      curl_url_set(parsed->get(), CURLUPART_FRAGMENT, nullptr, 0) != CURLUE_OK) {
    return core::fail("AI 图片结果地址格式无效");
  }
  return link_part(*parsed, CURLUPART_URL) + "?" + core::form_urlencode(pairs) +
         (fragment.empty() ? std::string() : "#" + fragment);
}

}  // namespace velmora::cloud
