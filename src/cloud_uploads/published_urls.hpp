#pragma once
// What every public-link command answers: a share id and one link per
// uploaded source, and the batch tag that names a call's uploads.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/random.hpp"
#include "core/result.hpp"

namespace velmora::cloud_uploads {

// Every public-link command uploads at most this many sources of its list.
inline constexpr std::size_t kMaxPublishedSources = 13;
inline constexpr std::string_view kObjectNameAlphabet = "0123456789abcdefghijklmnopqrstuvwxyz";
inline constexpr std::size_t kObjectNameLength = 5;

struct PublishedImageUrls {
  std::string share_id;
  std::vector<std::string> urls;
};

// {"shareId": ..., "urls": [...]}, in that order.
core::Json published_urls_json(const PublishedImageUrls& published);

// The cloud's answer: one object whose "urls" (strings) and "shareId"
// (string) are both present, each once; other keys skipped; nothing after it.
core::Result<PublishedImageUrls> read_published_image_urls(std::string_view body);

// Five characters of the alphabet drawn from `random`. A tag read off the
// clock would repeat within a millisecond and let one share's objects
// overwrite another's; random tags do not follow the clock.
std::string random_object_name(core::Random& random);

}  // namespace velmora::cloud_uploads
