#pragma once
// Plain reads of whole files and of file metadata, with the error forms the
// stores report.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "core/result.hpp"
#include "platform/durable_files.hpp"

namespace velmora::storage {

// The most a whole-file read takes into memory.
inline constexpr std::uint64_t kMaxWholeFileReadBytes = std::uint64_t{1} << 30;

// Opens a regular file for reading (links followed). A pipe, socket or
// device is refused without blocking on it: EINVAL (a folder: EISDIR); so is
// one of the secrets `kept` holds, whatever links led there
// (platform::secret_refused_error(), platform/secret_guard.hpp). The
// descriptor is blocking again when returned.
std::expected<platform::UniqueFd, std::error_code> open_regular_file(const std::filesystem::path& path,
                                                                     const platform::KeptFromChildren& kept);

// Every byte of a regular file (open_regular_file); the system's error code
// on failure, so callers can tell "not found" from other failures. A file
// longer than `max_bytes`, or growing past it while read, gives EFBIG.
std::expected<std::string, std::error_code> read_file_bytes(const std::filesystem::path& path,
                                                            const platform::KeptFromChildren& kept,
                                                            std::uint64_t max_bytes = kMaxWholeFileReadBytes);

// read_file_bytes for the program's own reader of one of its secrets, at
// the path secret_file_path gives (never a path someone picked).
std::expected<std::string, std::error_code> read_own_secret_bytes(const std::filesystem::path& path,
                                                                  std::uint64_t max_bytes = kMaxWholeFileReadBytes);

// The file as UTF-8 text (read_file_bytes). Errors: the system's text, or
// "stream did not contain valid UTF-8" for bytes that are not UTF-8.
core::Result<std::string> read_utf8_file(const std::filesystem::path& path, const platform::KeptFromChildren& kept);
// read_utf8_file through read_own_secret_bytes.
core::Result<std::string> read_own_secret_utf8_file(const std::filesystem::path& path);

inline constexpr std::string_view kInvalidUtf8FileText = "stream did not contain valid UTF-8";

// The last-write time in whole milliseconds since the Unix epoch (links
// followed); none when the metadata cannot be read or the time lies before 1970.
std::optional<std::uint64_t> modified_unix_millis(const std::filesystem::path& path);

// Removes a file (or an empty folder) when it is there; a failure is left
// unreported, for clean-up after an error that is already being answered.
void remove_quietly(const std::filesystem::path& path) noexcept;

// Creates the folder with its parents, never among the secrets `kept`
// holds (platform::open_write_folder: kSecretPlaceRefusedText there,
// whatever links lie on the way); the system's error text on other failures.
core::Result<void> create_folders(const std::filesystem::path& dir, const platform::KeptFromChildren& kept);

// The fallback of a move whose rename failed (across file systems, say):
// copies `source` over `destination`, then deletes `source`. The error of
// the copy, or of the deletion (the destination then holds the copy).
core::Result<void> move_file_by_copy(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace velmora::storage
