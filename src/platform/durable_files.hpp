#pragma once
// The file-system steps behind atomic and durable writes:
//   - a temporary twin created exclusively (never opening an existing file),
//   - fsync of a file and of its directory (Windows FlushFileBuffers),
//   - a rename that replaces its target, and one that refuses to
//     (renameat2 RENAME_NOREPLACE, Windows MoveFileExW without REPLACE_EXISTING).
// A rename is atomic within one file system: a reader sees the old file or
// the new one, never a mixture, even when the writer is killed half-way.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "core/random.hpp"
#include "core/result.hpp"
#include "platform/secret_guard.hpp"
#include "platform/unique_fd.hpp"

namespace velmora::platform {

struct TempFile {
  UniqueFd fd;
  std::filesystem::path path;  // the folder as given / name
  UniqueFd folder;             // the checked folder it was made in (open_write_folder)
  std::string name;
  // The record the folder was checked against, and the twin's target name
  // is too (create_temp_file's): a twin without one moves nowhere, but one
  // of the program's own secrets (create_own_secret_temp_file's), which is
  // not checked.
  const KeptFromChildren* kept = nullptr;
  bool own_secret = false;
};

// Attempts made to find a free random temporary name.
inline constexpr int kTempNameAttempts = 65536;

// A new file ".tmp" + six random letters and digits in `dir`, created with
// O_EXCL relative to the folder's descriptor, which is checked first
// (open_write_folder: a place among the secrets is refused with
// kSecretPlaceRefusedText). Other errors: "<system text> at path <quoted
// temporary path>", or "too many temporary files exist at path <quoted
// dir>" once every attempt found its name taken.
core::Result<TempFile> create_temp_file(const std::filesystem::path& dir, core::Random& random,
                                        const KeptFromChildren& kept);
// create_temp_file for the program's own writer of one of its secrets
// (open_own_secret_folder: not checked).
core::Result<TempFile> create_own_secret_temp_file(const std::filesystem::path& dir, core::Random& random);

// The twin moved to the name of `target` in the folder it was made in
// (renameat relative to that descriptor: `target` lies in the twin's
// folder), so no link swapped in since the check redirects it. Replacing an
// existing file; or refusing to, EEXIST as rename_no_replace. A target name
// that is a kept secret (an instance lock) is refused either way
// (secret_place_refused_error), never replaced, unless the twin is one of
// the program's own secrets.
std::error_code move_twin_replacing(const TempFile& twin, const std::filesystem::path& target);
std::error_code move_twin_no_replace(const TempFile& twin, const std::filesystem::path& target);
// Removes the twin by its name in its folder (nothing once it was moved).
void drop_twin(const TempFile& twin);
// fsync of the open folder (an O_PATH descriptor is reopened for it).
core::Result<void> sync_folder(int folder);

// ".tmp" + `letters` random letters and digits (A-Z, a-z, 0-9).
std::string random_temp_name(core::Random& random, int letters = 6);

// Writes every byte, retrying short writes; the system's error text on failure.
core::Result<void> write_all(int fd, std::span<const std::uint8_t> bytes);
core::Result<void> write_all(int fd, std::string_view text);

// fsync; the system's error text on failure.
core::Result<void> sync_file(int fd);
// fsync of a directory, so a rename in it survives a power loss.
core::Result<void> sync_directory(const std::filesystem::path& dir);

// Creates `dir` and its missing parents with mode 0700 (owner only: the
// application's data holds settings and secrets); folders that exist are
// left as they are. The system's error text on failure.
std::error_code create_private_directories(const std::filesystem::path& dir);

// rename(2): replaces an existing `to` atomically.
std::error_code rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to);
// renameat2(RENAME_NOREPLACE): fails with EEXIST (std::errc::file_exists)
// when `to` exists, leaving both files as they were.
std::error_code rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);
// renameat2(RENAME_EXCHANGE): the two names (files or folders, both
// existing, on one file system) swap atomically; a reader of either name
// sees one of the two, never neither. On failure both stay as they were.
std::error_code rename_exchange(const std::filesystem::path& first, const std::filesystem::path& second);

// The path in double quotes, each backslash and double quote escaped with a
// backslash, as error texts show paths.
std::string quoted_path(const std::filesystem::path& path);

}  // namespace velmora::platform
