#pragma once
// The web image cache: the folder where pictures taken from the web are kept
// (web_image_cache_dir.txt in the application-data directory names it; the
// default is web_image_cache there), its commands, and the relocation of a
// cached picture. The content identity by which a picture is stored once per
// folder, and the local media cache lock, are storage's (storage/media_cache.hpp).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/random.hpp"
#include "core/result.hpp"
#include "platform/kept_from_children.hpp"

namespace velmora::net {

inline constexpr std::string_view kWebImageCacheSettingFile = "web_image_cache_dir.txt";
inline constexpr std::string_view kDefaultWebImageCacheFolder = "web_image_cache";
std::filesystem::path default_web_image_cache_dir(const std::filesystem::path& app_data_dir);
// The configured folder (the setting file, trimmed, through
// resolve_web_image_cache_dir), else the default. Not created.
std::filesystem::path web_image_cache_dir(const std::filesystem::path& app_data_dir,
                                          const platform::KeptFromChildren& kept);
// "" gives the default; file: and asset URLs become their paths; a relative
// path is taken under the application-data directory.
std::filesystem::path resolve_web_image_cache_dir(const std::filesystem::path& app_data_dir, std::string_view text);

// Records `dir` as the configured folder (the text of the path, no line break).
core::Result<void> store_web_image_cache_dir(const std::filesystem::path& app_data_dir,
                                             const std::filesystem::path& dir, const platform::KeptFromChildren& kept,
                                             core::Random& random);

// The media extension of the last path segment of an address or name
// (query and fragment cut off), lower-cased; none for other extensions.
std::optional<std::string> extension_from_url_path(std::string_view text);
// `path` with its extension replaced by (or given) `extension`; unchanged
// when they already match (ASCII case ignored) or the extension is blank.
std::filesystem::path ensure_extension(const std::filesystem::path& path, std::string_view extension);
// "web_image_<millis>.<extension>".
std::string fallback_web_image_name(std::string_view extension, std::int64_t unix_millis);

// The commands' bodies. The cache folder is the user's choice: made and
// written only outside what `kept` holds.
core::Result<std::string> get_web_image_cache_dir(const std::filesystem::path& app_data_dir,
                                                  const platform::KeptFromChildren& kept);
core::Result<std::string> set_web_image_cache_dir(const std::filesystem::path& app_data_dir, std::string_view dir,
                                                  const platform::KeptFromChildren& kept, core::Random& random);
// Moves a cached picture of the application's own storage into `dir`; any
// other input comes back as a path text, untouched.
core::Result<std::string> relocate_web_cache_file(const std::filesystem::path& app_data_dir, std::string_view path,
                                                  std::string_view dir, const platform::KeptFromChildren& kept,
                                                  const core::Clock& clock);

}  // namespace velmora::net
