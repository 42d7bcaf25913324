/*
 * Opens folders and files below an open root descriptor without passing through links. Paths are
 * first checked to be plain names, then handed to openat2 in one call; where that is unavailable,
 * or folders have to be created, a walk opens one name at a time from the previous folder's
 * descriptor. Failures travel as errno values, and the two Result functions add the path and a
 * text. The root stays the caller's, and the descriptor returned is a new one.
 */
#include "platform/beneath_root.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/os_error.hpp"

namespace velmora::platform {
namespace {

// O_NOFOLLOW guards just the last name of a path, which is why the walk passes a single name to
// each openat.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

using Opened = std::expected<UniqueFd, int>;

// Names only: ".." or an absolute path would leave the root before any link.
bool plain_names(const std::filesystem::path& relative) {
  if (relative.is_absolute()) return false;
  for (const auto& name : relative) {
    // Compares whole names: "a..b" passes, but "a/../b" is refused although it would end beneath
    // the root.
    if (name == ".." || name == ".") return false;
  }
  return true;
}

// openat2 beneath `root`; nothing when the kernel has no openat2 (the walk
// answers then).
std::optional<Opened> open_by_openat2(int root, const std::filesystem::path& relative, int flags, mode_t mode) {
  // Three outcomes: a descriptor, an errno that is the final answer, or nullopt, which alone sends
  // the caller to the walk.
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  // openat2 rejects a non-zero mode with EINVAL when nothing is to be created, unlike openat,
  // which ignores it.
  how.mode = (flags & O_CREAT) != 0 ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_SYMLINKS;
  const long fd = ::syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how);
  if (fd >= 0) return UniqueFd(static_cast<int>(fd));
  if (errno == ENOSYS || errno == EPERM) return std::nullopt;  // none, or refused by a filter
  return std::unexpected(errno);
}

Opened walk_folders(int root, const std::filesystem::path& relative, bool create_missing, mode_t mode) {
  // Works on a duplicate, because `folder` closes what it holds at every step and must not close
  // the caller's root.
  UniqueFd folder(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (!folder) return std::unexpected(errno);
  for (const auto& name : relative) {
    // A trailing slash yields an empty last name: "a/b/" iterates as "a", "b", "".
    if (name.empty()) continue;
    int fd = ::openat(folder.get(), name.c_str(), kFolderFlags);
    if (fd < 0 && errno == ENOENT && create_missing) {
      // EEXIST means someone else made the name since the failed open; the second open still
      // refuses it if it is a link or not a folder.
      if (::mkdirat(folder.get(), name.c_str(), mode) != 0 && errno != EEXIST) return std::unexpected(errno);
      fd = ::openat(folder.get(), name.c_str(), kFolderFlags);
    }
    if (fd < 0) return std::unexpected(errno);
    // Closes the parent only now, after the child has been opened relative to it.
    folder = UniqueFd(fd);
  }
  return folder;
}

core::Result<UniqueFd> with_text(const std::filesystem::path& relative, Opened opened) {
  if (!opened) return core::fail(relative.string() + ": " + os_error_text(opened.error()));
  return std::move(*opened);
}

}  // namespace

std::expected<UniqueFd, int> try_open_folder_beneath(int root, const std::filesystem::path& relative,
                                                     bool create_missing, mode_t mode) {
  if (!plain_names(relative)) return std::unexpected(EXDEV);
  // openat2 would fail on an empty path; the walk has no names to visit and returns a duplicate of
  // the root.
  if (relative.empty()) return walk_folders(root, relative, false, mode);
  // openat2 cannot make missing folders on the way, so creation goes straight to the walk.
  if (!create_missing) {
    if (auto opened = open_by_openat2(root, relative, kFolderFlags, mode)) return std::move(*opened);
  }
  return walk_folders(root, relative, create_missing, mode);
}

std::expected<UniqueFd, int> try_open_file_beneath(int root, const std::filesystem::path& relative, int flags,
                                                   mode_t mode) {
  // Both an empty path and one ending in a slash lack a file name and are refused.
  if (!plain_names(relative) || relative.filename().empty()) return std::unexpected(EXDEV);
  flags |= O_NOFOLLOW | O_CLOEXEC;
  // Errors from openat2 are returned here too, so a refused link is not tried again by the walk.
  if (auto opened = open_by_openat2(root, relative, flags, mode)) return std::move(*opened);
  // For "a/b/c.txt" this walks "a" and "b", then opens "c.txt" in the latter; a bare file name has
  // an empty parent and is opened in the root itself.
  auto folder = walk_folders(root, relative.parent_path(), false, 0);
  if (!folder) return folder;
  UniqueFd file(::openat(folder->get(), relative.filename().c_str(), flags, mode));
  if (!file) return std::unexpected(errno);
  return file;
}

core::Result<UniqueFd> open_folder_beneath(int root, const std::filesystem::path& relative, bool create_missing,
                                           mode_t mode) {
  return with_text(relative, try_open_folder_beneath(root, relative, create_missing, mode));
}

core::Result<UniqueFd> open_file_beneath(int root, const std::filesystem::path& relative, int flags, mode_t mode) {
  return with_text(relative, try_open_file_beneath(root, relative, flags, mode));
}

}  // namespace velmora::platform
