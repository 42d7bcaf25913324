/*
 * Looks up file types in fixed tables held inside the functions. From extension to type the match
 * is exact, on the lower-cased extension; from type to extension it is a substring search over
 * ordered rows, so the two directions are not inverses: opus gives audio/ogg, which gives ogg.
 * is_media_extension has a list of its own, so a new format has to be added in each place.
 */
#include "storage/mime_types.hpp"

#include <array>
#include <utility>

#include "core/text.hpp"
#include "storage/file_names.hpp"

namespace velmora::storage {

std::string mime_type_for_extension(const std::filesystem::path& path) {
  return known_mime_type_for_extension(path).value_or("image/png");
}

std::optional<std::string> known_mime_type_for_extension(const std::filesystem::path& path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 26> table{{
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"bmp", "image/bmp"},
      {"svg", "image/svg+xml"},
      {"mp4", "video/mp4"},
      {"m4v", "video/mp4"},
      {"webm", "video/webm"},
      {"mov", "video/quicktime"},
      {"avi", "video/x-msvideo"},
      {"mkv", "video/x-matroska"},
      {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},
      {"ogg", "audio/ogg"},
      {"opus", "audio/ogg"},
      {"aac", "audio/aac"},
      {"m4a", "audio/mp4"},
      {"flac", "audio/flac"},
      {"aiff", "audio/aiff"},
      {"wma", "audio/x-ms-wma"},
      {"txt", "text/plain; charset=utf-8"},
      {"json", "application/json; charset=utf-8"},
      {"wasm", "application/wasm"},
      {"onnx", "application/octet-stream"},
      {"png", "image/png"},
  }};
  const std::string extension = lower_extension(path);
  for (const auto& [known, mime] : table) {
    if (extension == known) return std::string(mime);
  }
  return std::nullopt;
}

std::optional<std::string> extension_for_mime_type(std::string_view mime) {
  struct Row {
    // Unused places stay empty and are skipped by the search.
    std::array<std::string_view, 3> needles;
    std::string_view extension;
  };
  // Order matters: the first row that matches wins.
  static constexpr std::array<Row, 21> rows{{
      {{"jpeg", "jpg"}, "jpg"},
      {{"gif"}, "gif"},
      {{"webp"}, "webp"},
      {{"bmp"}, "bmp"},
      {{"svg"}, "svg"},
      {{"png", "image/"}, "png"},
      {{"webm"}, "webm"},
      {{"quicktime", "mov"}, "mov"},
      {{"x-m4v", "m4v"}, "m4v"},
      {{"avi"}, "avi"},
      {{"matroska", "mkv"}, "mkv"},
      {{"audio/mp4", "mp4a", "m4a"}, "m4a"},
      {{"mp4", "video/"}, "mp4"},
      {{"mpeg", "mp3"}, "mp3"},
      {{"wav", "wave"}, "wav"},
      {{"ogg", "opus"}, "ogg"},
      {{"flac"}, "flac"},
      {{"aac"}, "aac"},
      {{"aiff"}, "aiff"},
      {{"wma"}, "wma"},
      {{"audio/"}, "bin"},
  }};
  const std::string lower = core::ascii_lower(mime);
  // Specific rows stand before the general ones: audio/mp4 stops at m4a before the mp4 row, and
  // image/avif stops at png through "image/" before "avi" is tried.
  for (const auto& row : rows) {
    for (const auto needle : row.needles) {
      // An empty needle is found in every string, so without this test the first row would match
      // any type.
      if (!needle.empty() && lower.find(needle) != std::string::npos) return std::string(row.extension);
    }
  }
  return std::nullopt;
}

// txt, json, wasm and onnx have MIME types above but are not media here; an empty text or ".png"
// with its dot gives false.
bool is_media_extension(std::string_view extension) {
  static constexpr std::array<std::string_view, 22> media{"png", "jpg", "jpeg", "gif", "webp", "bmp", "svg", "mp4",
                                                         "mov", "m4v", "avi", "mkv", "webm", "mp3", "wav", "ogg",
                                                         "aac", "m4a", "wma", "opus", "flac", "aiff"};
  const std::string lower = core::ascii_lower(extension);
  for (const auto known : media) {
    if (lower == known) return true;
  }
  return false;
}

}  // namespace velmora::storage
