#pragma once
// Storing media files once: a file arriving in a media folder (uploads, a
// result directory's media folder, the web image cache) is matched against
// the files already there by extension, size and SHA-256, and written only
// when no copy exists. Every such look-up-then-place runs under the one
// process-wide local media cache lock, so two stores of the same content at
// the same time end with one file. The network half's stores (web images,
// downloads, phone uploads) take the same lock through lock_local_media_cache.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/poisoned_mutex.hpp"
#include "core/random.hpp"
#include "core/result.hpp"
#include "platform/secret_guard.hpp"

namespace velmora::storage {

inline constexpr std::string_view kLocalMediaCachePoisonedText = "local media cache lock poisoned";
inline constexpr std::string_view kUploadsFolder = "uploads";
inline constexpr std::string_view kResultMediaFolder = "media";

// Takes the lock; "local media cache lock poisoned" once a holder failed
// while holding it. Never hold it across a network transfer.
core::Result<core::PoisonableMutex::Guard> lock_local_media_cache();

// The first regular file of `dir` (listing order) with the source's
// lower-cased extension, size and SHA-256, other than the source and
// `excluded` themselves; its canonical path. Errors: the source's metadata
// or digest, a folder that cannot be listed (unreadable entries are skipped).
// `kept` is the source's and the folder's: a kept secret among them is
// never digested.
core::Result<std::optional<std::filesystem::path>> find_cached_web_file(
    const std::filesystem::path& source, const std::filesystem::path& dir, const platform::KeptFromChildren& kept,
    const std::optional<std::filesystem::path>& excluded = std::nullopt);

// The same for bytes in memory: `extension` is trimmed, stripped of leading
// dots and lowered.
core::Result<std::optional<std::filesystem::path>> find_cached_web_bytes(std::span<const std::uint8_t> bytes,
                                                                         std::string_view extension,
                                                                         const std::filesystem::path& dir,
                                                                         const platform::KeptFromChildren& kept);

// Decodes the data URL, creates `folder`, and under the lock returns the
// path of a file of the folder with the same extension and content, or
// writes the bytes as "<nanoseconds>_<sanitised name>" with the
// generated-file writer and returns the path written; `kept` is the
// folder's.
core::Result<std::string> local_media_cache_path(const std::filesystem::path& folder,
                                                 const platform::KeptFromChildren& kept, std::string_view file_name,
                                                 std::string_view data_url, const core::Clock& clock,
                                                 core::Random& random);

// local_media_cache_path into `uploads` of the application-data directory.
core::Result<std::string> write_data_url_to_uploads(const std::filesystem::path& app_data_dir,
                                                    const platform::KeptFromChildren& kept, std::string_view file_name,
                                                    std::string_view data_url, const core::Clock& clock,
                                                    core::Random& random);

}  // namespace velmora::storage
