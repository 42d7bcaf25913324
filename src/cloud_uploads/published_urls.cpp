/*
 * Converts published links to and from their JSON form and draws the short random tags that name
 * uploads. Reading is all or nothing: the share id and the list of links must both be there with
 * the right types, or the caller gets an error text instead.
 */
#include "cloud_uploads/published_urls.hpp"

#include <array>
#include <cstdint>

#include "core/json/parse.hpp"

namespace velmora::cloud_uploads {

core::Json published_urls_json(const PublishedImageUrls& published) {
  core::Json out = core::Json::object();
  out["shareId"] = published.share_id;
  out["urls"] = published.urls;
  return out;
}

core::Result<PublishedImageUrls> read_published_image_urls(std::string_view body) {
  auto parsed = core::parse_json(body);
  VELMORA_TRY(parsed);
  if (!parsed->is_object()) return core::fail("answer is not an object");
  const auto share_id = parsed->find("shareId");
  const auto urls = parsed->find("urls");
  if (share_id == parsed->end() || !share_id->is_string()) return core::fail("missing field `shareId`");
  if (urls == parsed->end() || !urls->is_array()) return core::fail("missing field `urls`");
  PublishedImageUrls out{share_id->get<std::string>(), {}};
  // One entry of another type fails the whole answer, so a caller never gets a list with a link
  // silently missing. An empty array is accepted and gives no links.
  for (const auto& url : *urls) {
    if (!url.is_string()) return core::fail("invalid type in `urls`: expected a string");
    out.urls.push_back(url.get<std::string>());
  }
  return out;
}

std::string random_object_name(core::Random& random) {
  // 252 is the largest multiple of 36 a byte holds: higher bytes are drawn again
  // so that every character is equally likely.
  constexpr std::uint8_t kUnbiasedLimit = 252;
  std::string name;
  // One batch of eight bytes is usually enough for five characters; what is left of it is dropped
  // once the name is full. Byte 37 gives 37 % 36 = 1, the character '1'.
  while (name.size() < kObjectNameLength) {
    std::array<std::uint8_t, 8> bytes{};
    random.fill(bytes);
    for (const std::uint8_t byte : bytes) {
      if (byte < kUnbiasedLimit && name.size() < kObjectNameLength) name += kObjectNameAlphabet[byte % 36];
    }
  }
  return name;
}

}  // namespace velmora::cloud_uploads
