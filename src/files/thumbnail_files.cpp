/*
 * Finds or makes the JPEG thumbnail of a local image, with the file system as the only index. Size
 * bucket and source fingerprint together form the path, so a hit needs no record beyond the file
 * itself. A source whose fingerprint changes gets a new file, and the earlier one is not removed
 * here.
 */
#include "files/thumbnail_files.hpp"

#include <system_error>

#include "core/result.hpp"
#include "imaging/thumbnails.hpp"
#include "storage/atomic_write.hpp"
#include "storage/file_io.hpp"
#include "storage/file_names.hpp"
#include "storage/fingerprint.hpp"
#include "storage/local_paths.hpp"

namespace velmora::files {

core::Result<ThumbnailInfo> ensure_image_thumbnail_file(const std::filesystem::path& cache_dir, std::string_view source,
                                                        std::uint32_t requested_size,
                                                        const platform::KeptFromChildren& kept, core::Random& random) {
  const std::uint32_t bucket = imaging::thumbnail_bucket(requested_size);
  // The source is the page's; the cache folder may be the user's choice
  // (the web image cache setting): both are checked.
  auto fingerprint = storage::fast_file_fingerprint(source, kept);
  VELMORA_TRY(fingerprint);
  const auto folder = cache_dir / kThumbnailsFolder / std::to_string(bucket);
  VELMORA_TRY(storage::create_folders(folder, kept));
  // For bucket 512 and fingerprint "ab12" this is thumbs/512/ab12.alpha-v2.jpg under the cache
  // folder.
  const auto thumbnail = folder / (fingerprint->fingerprint + std::string(kThumbnailSuffix));

  // Filled by position, so the order must match the fields of ThumbnailInfo. It starts as a miss
  // with zero dimensions, which either path below fills in.
  ThumbnailInfo info{storage::display_path_string(thumbnail), bucket, 0, 0, fingerprint->fingerprint,
                     fingerprint->size, fingerprint->modified_at, false};
  if (storage::is_plain_regular_file(thumbnail)) {
    if (auto size = imaging::read_image_size(thumbnail, kept); size && size->width > 0 && size->height > 0) {
      info.width = size->width;
      info.height = size->height;
      info.cache_hit = true;
      return info;
    }
    // A failed removal is ignored because the write below replaces the file anyway and reports its
    // own error.
    std::error_code ignored;
    std::filesystem::remove(thumbnail, ignored);
  }

  auto made = imaging::make_thumbnail_jpeg(fingerprint->resolved, kept, bucket);
  VELMORA_TRY(made);
  VELMORA_TRY(storage::replace_file_atomically(thumbnail, made->bytes, random, kept));
  info.width = made->size.width;
  info.height = made->size.height;
  return info;
}

}  // namespace velmora::files
