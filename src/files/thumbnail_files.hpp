#pragma once
// JPEG thumbnails of local images, made once and found again by the source
// file's fast fingerprint: <web image cache>/thumbs/<bucket>/<fingerprint>.alpha-v2.jpg.
// The pictures themselves are imaging's (imaging/thumbnails.hpp).
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/json/record.hpp"
#include "core/random.hpp"
#include "core/result.hpp"
#include "platform/kept_from_children.hpp"

namespace velmora::files {

inline constexpr std::string_view kThumbnailsFolder = "thumbs";
inline constexpr std::string_view kThumbnailSuffix = ".alpha-v2.jpg";
inline constexpr std::uint32_t kDefaultThumbnailSize = 512;

struct ThumbnailInfo {
  std::string path;
  std::uint32_t size = 0;  // the bucket
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string fingerprint;
  std::uint64_t file_size = 0;
  std::uint64_t modified_at = 0;
  bool cache_hit = false;
};

// The thumbnail of the image `source` (a path, file or asset URL) in
// `cache_dir`/thumbs: an existing one whose header reads is returned as a
// cache hit; otherwise (an unreadable one is deleted first) the image is
// decoded, reduced with a triangle filter, flattened onto the checkerboard,
// encoded as JPEG of quality 75 into a twin and moved into place, so a torn
// thumbnail can never be taken for a finished one (`random` names the twin).
// The source is picked: checked against what `kept` holds.
core::Result<ThumbnailInfo> ensure_image_thumbnail_file(const std::filesystem::path& cache_dir, std::string_view source,
                                                        std::uint32_t requested_size,
                                                        const platform::KeptFromChildren& kept, core::Random& random);

}  // namespace velmora::files

template <>
struct velmora::core::JsonRecord<velmora::files::ThumbnailInfo> {
  using T = velmora::files::ThumbnailInfo;
  static constexpr std::string_view name = "ThumbnailInfo";
  static constexpr auto fields = std::tuple{
      core::field("path", &T::path),           core::field("size", &T::size),
      core::field("width", &T::width),         core::field("height", &T::height),
      core::field("fingerprint", &T::fingerprint), core::field("fileSize", &T::file_size),
      core::field("modifiedAt", &T::modified_at),  core::field("cacheHit", &T::cache_hit)};
};
