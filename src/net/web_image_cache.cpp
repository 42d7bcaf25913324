/*
 * Resolves, records and creates the folder for web pictures, and moves pictures from the
 * application's own places into it. Folder text, whether from the setting file or a caller, goes
 * through the same resolution, so blank and relative values mean the same everywhere. Relocation
 * narrows its input step by step, then takes the media cache lock, looks for an identical picture
 * and only afterwards moves the file. Creating folders and writing files pass the kept secrets
 * along, so that storage and platform can refuse them.
 */
#include "net/web_image_cache.hpp"

#include <fcntl.h>

#include <array>

#include "core/bytes.hpp"
#include "core/result.hpp"
#include "core/text.hpp"
#include "net/setting_file.hpp"
#include "platform/secret_guard.hpp"
#include "platform/unique_fd.hpp"
#include "platform/os_error.hpp"
#include "storage/atomic_write.hpp"
#include "storage/file_io.hpp"
#include "storage/file_names.hpp"
#include "storage/local_paths.hpp"
#include "storage/media_cache.hpp"
#include "platform/secret_guard.hpp"

namespace velmora::net {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 13> kUrlMediaExtensions = {"png", "jpg",  "jpeg", "gif", "webp", "bmp", "svg",
                                                                  "mp4", "mov", "m4v",  "avi", "mkv",  "webm"};
// Pictures only: the extension of a video address is recognised above, but a video file is never
// relocated.
constexpr std::array<std::string_view, 7> kRelocatableExtensions = {"png", "jpg", "jpeg", "gif", "webp", "bmp", "svg"};

}  // namespace

fs::path default_web_image_cache_dir(const fs::path& app_data_dir) { return app_data_dir / kDefaultWebImageCacheFolder; }

fs::path resolve_web_image_cache_dir(const fs::path& app_data_dir, std::string_view text) {
  const std::string_view trimmed = core::trim_unicode(text);
  if (trimmed.empty()) return default_web_image_cache_dir(app_data_dir);
  const fs::path path = storage::local_path_from_text(trimmed);
  return path.is_absolute() ? path : app_data_dir / path;
}

fs::path web_image_cache_dir(const fs::path& app_data_dir, const platform::KeptFromChildren& kept) {
  const auto configured = read_setting_file(app_data_dir / kWebImageCacheSettingFile, kept);
  if (configured && !configured->empty()) return resolve_web_image_cache_dir(app_data_dir, *configured);
  return default_web_image_cache_dir(app_data_dir);
}

// Writes the path as given; set_web_image_cache_dir creates and canonicalises the folder before
// calling this.
core::Result<void> store_web_image_cache_dir(const fs::path& app_data_dir, const fs::path& dir,
                                             const platform::KeptFromChildren& kept, core::Random& random) {
  const std::string text = dir.string();
  return storage::replace_file_durably(app_data_dir / kWebImageCacheSettingFile, core::byte_span(text),
                                       "web image cache setting path is invalid", random, kept);
}

std::optional<std::string> extension_from_url_path(std::string_view text) {
  text = text.substr(0, text.find_first_of("?#"));
  if (const auto slash = text.find_last_of("/\\"); slash != std::string_view::npos) text.remove_prefix(slash + 1);
  const auto dot = text.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string extension = core::ascii_lower(core::trim_unicode(text.substr(dot + 1)));
  std::string_view trimmed = extension;
  while (trimmed.starts_with('.')) trimmed.remove_prefix(1);
  while (trimmed.ends_with('.')) trimmed.remove_suffix(1);
  for (const auto known : kUrlMediaExtensions) {
    if (trimmed == known) return std::string(known);
  }
  return std::nullopt;
}

fs::path ensure_extension(const fs::path& path, std::string_view extension) {
  std::string_view wanted = core::trim_unicode(extension);
  while (wanted.starts_with('.')) wanted.remove_prefix(1);
  if (wanted.empty()) return path;
  // A match keeps the path's own spelling, so "a.PNG" with "png" stays as it is, whereas "a.jpeg"
  // with ".png" becomes "a.png".
  if (storage::lower_extension(path) == core::ascii_lower(wanted)) return path;
  fs::path changed = path;
  changed.replace_extension(std::string(wanted));
  return changed;
}

std::string fallback_web_image_name(std::string_view extension, std::int64_t unix_millis) {
  return "web_image_" + std::to_string(unix_millis) + "." + std::string(extension);
}

core::Result<std::string> get_web_image_cache_dir(const fs::path& app_data_dir,
                                                  const platform::KeptFromChildren& kept) {
  const fs::path dir = web_image_cache_dir(app_data_dir, kept);
  VELMORA_TRY(storage::create_folders(dir, kept));
  return storage::display_path_string(dir);
}

core::Result<std::string> set_web_image_cache_dir(const fs::path& app_data_dir, std::string_view dir,
                                                  const platform::KeptFromChildren& kept, core::Random& random) {
  const fs::path resolved = resolve_web_image_cache_dir(app_data_dir, dir);
  // The folder is made before it is canonicalised, so that links in its path can be resolved, and
  // recorded last, so a folder that cannot be created never becomes the setting.
  VELMORA_TRY(storage::create_folders(resolved, kept));
  const fs::path canonical = storage::canonical_or_self(resolved);
  VELMORA_TRY(store_web_image_cache_dir(app_data_dir, canonical, kept, random));
  return storage::display_path_string(canonical);
}

core::Result<std::string> relocate_web_cache_file(const fs::path& app_data_dir, std::string_view path_text,
                                                  std::string_view dir_text, const platform::KeptFromChildren& kept,
                                                  const core::Clock& clock) {
  const fs::path local = storage::local_path_from_text(path_text);
  std::error_code ec;
  // Text that names no regular file, such as a missing path or a folder, is answered exactly as it
  // came, not as an error.
  if (!fs::is_regular_file(fs::status(local, ec)) || ec) return std::string(path_text);
  const std::string extension = storage::lower_extension(local);
  if (std::find(kRelocatableExtensions.begin(), kRelocatableExtensions.end(), extension) == kRelocatableExtensions.end()) {
    return storage::display_path_string(local);
  }
  const fs::path file = storage::canonical_or_self(local);
  // A file must lie under one of these roots to be moved. The default cache folder is listed
  // beside its parent because it may be a link leading elsewhere; all are canonical, so they
  // compare with the canonical file path. Without a temporary folder that entry is empty and gets
  // skipped below.
  const fs::path roots[] = {storage::canonical_or_self(app_data_dir),
                            storage::canonical_or_self(default_web_image_cache_dir(app_data_dir)),
                            storage::canonical_or_self(fs::temp_directory_path(ec))};
  const fs::path resolved = resolve_web_image_cache_dir(app_data_dir, dir_text);
  VELMORA_TRY(storage::create_folders(resolved, kept));
  const fs::path target = storage::canonical_or_self(resolved);

  const bool managed = std::any_of(std::begin(roots), std::end(roots),
                                   [&](const fs::path& root) { return !root.empty() && storage::path_is_within(file, root); });
  // A picture already in the target folder stays put, so relocating it again changes nothing.
  if (storage::path_is_within(file, target) || !managed) return storage::display_path_string(file);
  // The data folder holds the secrets folder: none of its files is moved out.
  if (const platform::UniqueFd held(::open(file.c_str(), O_PATH | O_CLOEXEC));
      !held || platform::is_kept_secret(kept, held.get())) {
    return storage::display_path_string(file);
  }

  // Held until the function returns, so that the search for a duplicate, the choice of a name and
  // the move are one step for everyone taking this lock.
  auto lock = storage::lock_local_media_cache();
  VELMORA_TRY(lock);
  auto identical = storage::find_cached_web_file(file, target, kept, std::nullopt);
  VELMORA_TRY(identical);
  if (*identical) {
    // The folder already has this content, so the source is dropped and the existing copy
    // answered. A failed removal is ignored: it only leaves the source behind.
    fs::remove(file, ec);
    return storage::display_path_string(**identical);
  }

  // A clock before 1970 is clamped to 0, which keeps a minus sign out of the generated names.
  const std::int64_t now_ms = std::max<std::int64_t>(clock.now_unix_millis(), 0);
  const std::string own_name = file.filename().string();
  std::string name = own_name.empty() || !core::is_valid_utf8(std::string_view(own_name))
                         ? fallback_web_image_name(extension, now_ms)
                         : storage::sanitize_file_name(own_name);
  fs::path destination = target / name;
  // If "cat.png" is taken at 1700000000000, the picture becomes "cat_1700000000000.png".
  if (storage::name_is_taken(destination)) {
    const fs::path as_path(name);
    std::string stem = as_path.stem().string();
    if (stem.empty() || !core::is_valid_utf8(std::string_view(stem))) stem = "web_image";
    const std::string own_extension = as_path.extension().string();  // with its dot, or empty
    destination = target / (stem + "_" + std::to_string(now_ms) + own_extension);
  }
  // Moved into the checked folder's descriptor: never among the secrets,
  // whatever link the cache folder's path went through.
  auto folder = platform::open_write_folder(target, false, kept);
  VELMORA_TRY(folder);
  // A rename cannot cross file systems, as from a separately mounted temporary folder, so any
  // failure falls back to copying. The source is removed only once the copy has succeeded.
  if (::renameat(AT_FDCWD, file.c_str(), folder->get(), destination.filename().c_str()) != 0) {
    auto copied = storage::copy_file_over(file, destination, kept);
    VELMORA_TRY(copied);
    fs::remove(file, ec);
  }
  return storage::display_path_string(destination);
}

}  // namespace velmora::net
