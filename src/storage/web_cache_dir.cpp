/*
 * Reads the setting file and turns its text into a path; neither function reports an error, so
 * callers get a folder path even when the read fails.
 */
#include "storage/web_cache_dir.hpp"

#include "core/text.hpp"
#include "storage/file_io.hpp"
#include "storage/local_paths.hpp"

namespace velmora::storage {

std::filesystem::path resolve_web_image_cache_dir(const std::filesystem::path& app_data_dir, std::string_view text) {
  text = core::trim_unicode(text);
  if (text.empty()) return app_data_dir / kDefaultWebImageCacheFolder;
  const auto path = local_path_from_text(text);
  // With /data as the application-data directory, the text "cache" gives /data/cache, while
  // /mnt/cache is returned unchanged.
  return path.is_absolute() ? path : app_data_dir / path;
}

std::filesystem::path web_image_cache_dir(const std::filesystem::path& app_data_dir,
                                          const platform::KeptFromChildren& kept) {
  auto setting = read_file_bytes(app_data_dir / kWebImageCacheDirSettingFile, kept);
  if (setting && !core::trim_unicode(*setting).empty()) return resolve_web_image_cache_dir(app_data_dir, *setting);
  return app_data_dir / kDefaultWebImageCacheFolder;
}

}  // namespace velmora::storage
