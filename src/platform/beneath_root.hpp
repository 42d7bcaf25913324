#pragma once
// Opening a path beneath a root without ever following a link out of it (or
// anywhere): every folder on the way and the last name are opened relative
// to the one before, refusing symbolic and magic links, so what is opened
// is what the names say whatever a child has planted or swaps in meanwhile.
// openat2 (RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_SYMLINKS)
// where the kernel has it, else one openat(O_NOFOLLOW) per name: the same
// answers either way.
#include <sys/types.h>

#include <expected>
#include <filesystem>

#include "core/result.hpp"
#include "platform/unique_fd.hpp"

namespace velmora::platform {

// The folder `relative` (names only: no "..", no absolute path) below the
// open folder `root`; with `create_missing`, missing folders are made with
// `mode`. The system's error text when a name on the way is a link or not a
// folder, or is missing.
core::Result<UniqueFd> open_folder_beneath(int root, const std::filesystem::path& relative, bool create_missing,
                                           mode_t mode = 0755);

// The file `relative` below `root` opened with `flags` (O_NOFOLLOW and
// O_CLOEXEC added) and `mode`; its folders as above, never made.
core::Result<UniqueFd> open_file_beneath(int root, const std::filesystem::path& relative, int flags, mode_t mode = 0644);

// The same two opens failing with the system's error number, for a caller
// that tells a missing name (ENOENT) from one it may not pass (ELOOP,
// ENOTDIR, EXDEV for a path that is not names only...).
std::expected<UniqueFd, int> try_open_folder_beneath(int root, const std::filesystem::path& relative,
                                                     bool create_missing, mode_t mode = 0755);
std::expected<UniqueFd, int> try_open_file_beneath(int root, const std::filesystem::path& relative, int flags,
                                                   mode_t mode = 0644);

}  // namespace velmora::platform
