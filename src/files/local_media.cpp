/*
 * Turns local images into data URLs and places local or dropped files in cache folders, returning
 * the path to use. cache_local_file_to_dir runs in a fixed order: settle the folder, return early
 * if the file is already inside it, take the cache lock, look for an identical copy, and only then
 * write a new one. save_dropped_file only selects the folder and leaves decoding, naming and reuse
 * to storage. The caller's `kept` goes along to the storage and imaging calls that read or write.
 */
#include "files/local_media.hpp"

#include "core/result.hpp"
#include "core/text.hpp"
#include "imaging/image_utils.hpp"
#include "storage/atomic_write.hpp"
#include "storage/file_io.hpp"
#include "storage/file_names.hpp"
#include "storage/local_paths.hpp"
#include "storage/media_cache.hpp"
#include "storage/result_directories.hpp"
#include "storage/web_cache_dir.hpp"

namespace velmora::files {

core::Result<std::string> read_local_image_data_url(std::string_view path, const platform::KeptFromChildren& kept) {
  auto resolved = imaging::resolve_local_image_source(path, kept);
  if (!resolved) return resolved;
  // A successful resolve is not enough, since the result may be something other than an image data
  // URL. The prefix "data:image/" is 11 characters long.
  if (resolved->size() >= 11 && resolved->starts_with("data:image/")) return resolved;
  return core::fail("local image could not be converted to a data URL");
}

core::Result<std::string> cache_local_file_to_dir(const std::filesystem::path& app_data_dir, std::string_view path,
                                                  const std::optional<std::string>& dir,
                                                  const platform::KeptFromChildren& kept, const core::Clock& clock,
                                                  core::Random& random) {
  const auto local = storage::local_path_from_text(path);
  if (!storage::is_plain_regular_file(local)) return std::string(path);
  const auto file = storage::canonical_or_self(local);

  // A `dir` of nothing but spaces counts as not given. The trimming is only for this test; the
  // text is passed on as it came.
  const bool named = dir && !core::trim_unicode(*dir).empty();
  const auto target = named ? storage::resolve_web_image_cache_dir(app_data_dir, *dir)
                            : storage::web_image_cache_dir(app_data_dir, kept);
  // The folder has to exist before it is resolved below, so that the containment test compares two
  // resolved paths.
  VELMORA_TRY(storage::create_folders(target, kept));
  const auto folder = storage::canonical_or_self(target);
  if (storage::path_is_within(file, folder)) return storage::display_path_string(file);

  // Held until the function returns, so lookup and copy form one step. Taken any later, two calls
  // for the same file could both find no copy and both write one.
  auto guard = storage::lock_local_media_cache();
  VELMORA_TRY(guard);
  auto existing = storage::find_cached_web_file(file, folder, kept);
  VELMORA_TRY(existing);
  if (*existing) return storage::display_path_string(**existing);

  std::string name;
  // `file` is already resolved, so a link is cached under its target's name. A name that is not
  // valid UTF-8 leaves `name` empty and gets the clock-based default below, as does one that is
  // blank once sanitised.
  if (const std::string own = file.filename().native(); !own.empty() && core::is_valid_utf8(own)) {
    name = storage::sanitize_file_name(own);
  }
  if (core::trim_unicode(name).empty()) name = storage::default_local_file_stem(clock);
  // The numbered name is a preference; the copy itself never replaces a file.
  auto written = storage::copy_file_as_generated(file, storage::next_free_numbered_path(folder / name), random, kept);
  VELMORA_TRY(written);
  return storage::display_path_string(*written);
}

core::Result<std::string> save_dropped_file(const std::filesystem::path& app_data_dir, std::string_view file_name,
                                            std::string_view data_url, bool generated_result,
                                            const platform::KeptFromChildren& kept, const core::Clock& clock,
                                            core::Random& random) {
  std::filesystem::path folder = app_data_dir / storage::kUploadsFolder;
  // The uploads folder, or the media folder of the result folder the user
  // chose; either is checked as every place written.
  if (generated_result) {
    auto chosen = storage::configured_result_dir(app_data_dir, kept, random);
    VELMORA_TRY(chosen);
    // With no result folder chosen, a generated result stays in uploads. A failed lookup, however,
    // has already returned its error instead of falling back.
    if (*chosen) folder = **chosen / storage::kResultMediaFolder;
  }
  return storage::local_media_cache_path(folder, kept, file_name, data_url, clock, random);
}

}  // namespace velmora::files
