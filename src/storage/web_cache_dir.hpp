#pragma once
// Where the web image cache lies: the folder named in web_image_cache_dir.txt
// in the application-data directory, else web_image_cache there. The
// thumbnails and the local-file cache live below it. (The cache itself, its
// downloads and the commands that change the setting belong to the network
// half; these two readers are what the local commands need.)
#include <filesystem>
#include <string_view>

#include "platform/kept_from_children.hpp"

namespace velmora::storage {

inline constexpr std::string_view kWebImageCacheDirSettingFile = "web_image_cache_dir.txt";
inline constexpr std::string_view kDefaultWebImageCacheFolder = "web_image_cache";

// Trimmed text: empty gives the default folder; a file or asset URL its
// path; an absolute path stays; a relative one is taken under the
// application-data directory. Not created.
std::filesystem::path resolve_web_image_cache_dir(const std::filesystem::path& app_data_dir, std::string_view text);

// The configured folder (a missing, unreadable or blank setting file means
// none, and so does one a link among the secrets `kept` holds stands for),
// else the default. Not created.
std::filesystem::path web_image_cache_dir(const std::filesystem::path& app_data_dir,
                                          const platform::KeptFromChildren& kept);

}  // namespace velmora::storage
