/*
 * Finds a file with given content in a folder, and stores decoded data URLs only when that search
 * finds none. Both searches walk the folder through scan_folder, which filters by file type and
 * extension, and then compare the size before the costlier SHA-256. local_media_cache_path takes
 * the process-wide lock around its search and write; the two search functions take no lock
 * themselves, so a caller that writes on a miss has to hold it across both steps.
 */
#include "storage/media_cache.hpp"

#include <system_error>

#include "core/result.hpp"
#include "core/text.hpp"
#include "platform/os_error.hpp"
#include "storage/atomic_write.hpp"
#include "core/clock.hpp"
#include "storage/data_url.hpp"
#include "storage/file_digest.hpp"
#include "storage/file_io.hpp"
#include "storage/file_names.hpp"
#include "storage/local_paths.hpp"

namespace velmora::storage {
namespace {

core::PoisonableMutex& local_media_cache_mutex() {
  // Built on first use and shared by the whole process; C++ guards this initialisation against
  // concurrent first calls.
  static core::PoisonableMutex lock;
  return lock;
}

struct Entry {
  std::filesystem::path path;
  std::uint64_t size = 0;
};

// Calls `visit` with each regular file (not a link) of `dir` that has the
// extension, until it answers true. Unreadable entries are skipped.
template <class Visit>
core::Result<void> scan_folder(const std::filesystem::path& dir, std::string_view extension, Visit&& visit) {
  std::error_code error;
  std::filesystem::directory_iterator entries(dir, error);
  if (error) return core::fail(platform::os_error_text(error));
  for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    if (error) return core::fail(platform::os_error_text(error));
    const auto& path = entries->path();
    std::error_code entry_error;
    // is_regular_file follows links, so a link to a regular file passes it and needs the separate
    // is_symlink test.
    if (!entries->is_regular_file(entry_error) || entries->is_symlink(entry_error) || entry_error) continue;
    if (lower_extension(path) != extension) continue;
    const auto size = entries->file_size(entry_error);
    if (entry_error) continue;
    if (visit(Entry{path, size})) return {};
  }
  // A failed increment makes the iterator equal to the end iterator, so the loop stops and the
  // error has to be picked up here.
  if (error) return core::fail(platform::os_error_text(error));
  return {};
}

}  // namespace

core::Result<core::PoisonableMutex::Guard> lock_local_media_cache() {
  auto guard = local_media_cache_mutex().lock();
  if (!guard) return core::fail(std::string(kLocalMediaCachePoisonedText));
  return guard;
}

core::Result<std::optional<std::filesystem::path>> find_cached_web_file(
    const std::filesystem::path& source, const std::filesystem::path& dir, const platform::KeptFromChildren& kept,
    const std::optional<std::filesystem::path>& excluded) {
  std::error_code error;
  const auto source_size = std::filesystem::file_size(source, error);
  if (error) return core::fail(platform::os_error_text(error));
  const auto source_canonical = canonical_or_self(source);
  const auto excluded_canonical = excluded ? std::optional(canonical_or_self(*excluded)) : std::nullopt;

  // Filled at the first candidate of equal size and reused after that, so a source with no size
  // match is never read for hashing.
  std::optional<core::Sha256Digest> source_digest;
  // Carries a failed source digest out of the visitor, which can only answer true or false;
  // scan_folder itself then reports success.
  std::optional<std::string> failure;
  std::optional<std::filesystem::path> match;
  auto scanned = scan_folder(dir, lower_extension(source), [&](const Entry& entry) {
    if (entry.size != source_size) return false;
    const auto canonical = canonical_or_self(entry.path);
    // Compared by canonical path, so the source is recognised even when it lies in the folder
    // under another spelling.
    if (canonical == source_canonical || (excluded_canonical && canonical == *excluded_canonical)) return false;
    if (!source_digest) {
      auto digest = sha256_file(source, kept);
      if (!digest) {
        failure = std::move(digest.error());
        return true;
      }
      source_digest = *digest;
    }
    auto digest = sha256_file(entry.path, kept);
    // A candidate that cannot be hashed counts as no match and the scan goes on, unlike a failure
    // on the source.
    if (!digest || *digest != *source_digest) return false;
    match = canonical;
    return true;
  });
  VELMORA_TRY(scanned);
  if (failure) return core::fail(std::move(*failure));
  return match;
}

core::Result<std::optional<std::filesystem::path>> find_cached_web_bytes(std::span<const std::uint8_t> bytes,
                                                                         std::string_view extension,
                                                                         const std::filesystem::path& dir,
                                                                         const platform::KeptFromChildren& kept) {
  // " ..PNG " becomes "png" by the end of these steps, the form scan_folder compares with.
  std::string_view wanted = core::trim_unicode(extension);
  while (wanted.starts_with('.')) wanted.remove_prefix(1);
  const std::string lower = core::ascii_lower(wanted);
  const auto digest = core::sha256(bytes);
  std::optional<std::filesystem::path> match;
  auto scanned = scan_folder(dir, lower, [&](const Entry& entry) {
    if (entry.size != bytes.size()) return false;
    auto found = sha256_file(entry.path, kept);
    if (!found || *found != digest) return false;
    match = canonical_or_self(entry.path);
    return true;
  });
  VELMORA_TRY(scanned);
  return match;
}

core::Result<std::string> local_media_cache_path(const std::filesystem::path& folder,
                                                 const platform::KeptFromChildren& kept, std::string_view file_name,
                                                 std::string_view data_url, const core::Clock& clock,
                                                 core::Random& random) {
  // Decoded before the folder is created, so a malformed URL leaves nothing on disk.
  auto decoded = decode_data_url(data_url);
  VELMORA_TRY(decoded);
  VELMORA_TRY(create_folders(folder, kept));
  const std::string prefix = std::to_string(core::stored_unix_nanos(clock)) + "_";
  // The prefix counts against the name limit: a 19-digit time and "_" leave 20 bytes fewer for the
  // name.
  const std::string safe_name = sanitize_file_name(file_name, kMaxFileNameBytes - prefix.size());
  const std::string extension = lower_extension(safe_name);

  // Held until return, so that no other holder can add the same content between the search and the
  // write.
  auto guard = lock_local_media_cache();
  VELMORA_TRY(guard);
  auto existing = find_cached_web_bytes(decoded->bytes, extension, folder, kept);
  VELMORA_TRY(existing);
  if (*existing) return display_path_string(**existing);
  auto written = write_generated_bytes_atomically(folder / (prefix + safe_name), decoded->bytes, random, kept);
  VELMORA_TRY(written);
  return display_path_string(*written);
}

core::Result<std::string> write_data_url_to_uploads(const std::filesystem::path& app_data_dir,
                                                    const platform::KeptFromChildren& kept, std::string_view file_name,
                                                    std::string_view data_url, const core::Clock& clock,
                                                    core::Random& random) {
  return local_media_cache_path(app_data_dir / kUploadsFolder, kept, file_name, data_url, clock, random);
}

}  // namespace velmora::storage
