#pragma once
// The two MIME tables (extension to MIME type and MIME type to extension)
// and the media extensions the application accepts.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::storage {

// The MIME type of a path's extension (ASCII case ignored); "image/png" for
// anything not in the table, including no extension (png, avif and html too).
std::string mime_type_for_extension(const std::filesystem::path& path);
// The same table without the fallback: none for an extension it lacks.
std::optional<std::string> known_mime_type_for_extension(const std::filesystem::path& path);

// The first row whose substrings the lower-cased type contains: jpg, gif,
// webp, bmp, svg, png (any other "image/"), webm, mov, m4v, avi, mkv, m4a,
// mp4 (any other "video/"), mp3, wav, ogg, flac, aac, aiff, wma, bin (any
// other "audio/"); none when no row matches.
std::optional<std::string> extension_for_mime_type(std::string_view mime);

// png jpg jpeg gif webp bmp svg mp4 mov m4v avi mkv webm mp3 wav ogg aac m4a
// wma opus flac aiff, compared in ASCII lower case, given without a dot.
bool is_media_extension(std::string_view extension);

}  // namespace velmora::storage
