#pragma once
// JPEG thumbnails of local images, made once and found again by the source
// file's fast fingerprint: <web image cache>/thumbs/<bucket>/<fingerprint>.alpha-v2.jpg.
// Transparent parts show over a light grey checkerboard.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "storage/image_codec.hpp"

namespace velmora::storage {

inline constexpr std::string_view kThumbnailsFolder = "thumbs";
inline constexpr std::string_view kThumbnailSuffix = ".alpha-v2.jpg";
inline constexpr int kThumbnailJpegQuality = 75;
inline constexpr std::uint32_t kDefaultThumbnailSize = 512;

// 0-256: 256, 257-512: 512, 513-1024: 1024, above: 2048.
std::uint32_t thumbnail_bucket(std::uint32_t requested);

// Fits w x h (each at least 1) into the bucket, never enlarging, in 32-bit
// floating point, each side rounded half away from zero and at least 1.
ImageSize thumbnail_size(std::uint32_t width, std::uint32_t height, std::uint32_t bucket);

// RGB over 16 x 16 cells of 230 (even cells) and 207 (odd cells):
// (c * a + g * (255 - a) + 127) / 255.
Picture flatten_onto_checkerboard(const Picture& rgba);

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
// thumbnail can never be taken for a finished one.
core::Result<ThumbnailInfo> ensure_image_thumbnail_file(const std::filesystem::path& cache_dir,
                                                        std::string_view source, std::uint32_t requested_size);

}  // namespace velmora::storage

template <>
struct velmora::core::JsonRecord<velmora::storage::ThumbnailInfo> {
  using T = velmora::storage::ThumbnailInfo;
  static constexpr std::string_view name = "ThumbnailInfo";
  static constexpr auto fields = std::tuple{
      core::field("path", &T::path),           core::field("size", &T::size),
      core::field("width", &T::width),         core::field("height", &T::height),
      core::field("fingerprint", &T::fingerprint), core::field("fileSize", &T::file_size),
      core::field("modifiedAt", &T::modified_at),  core::field("cacheHit", &T::cache_hit)};
};
