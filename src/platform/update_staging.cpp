#include "platform/update_staging.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#include "platform/os_error.hpp"
#include "platform/program_names.hpp"

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;

bool letter_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Owner rwx on every folder below `folder` (never through a link), so a
// tree copied with read-only folders can be removed.
void open_up_folders(const fs::path& folder) {
  std::error_code ec;
  (void)::chmod(folder.c_str(), S_IRWXU);
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      struct stat info {};
      if (::lstat(it->path().c_str(), &info) == 0 && S_ISDIR(info.st_mode) && (info.st_mode & S_IRWXU) != S_IRWXU) {
        (void)::chmod(it->path().c_str(), info.st_mode | S_IRWXU);
      }
    }
  }
}

}  // namespace

bool is_update_staging_name(std::string_view name) {
  if (!name.starts_with(kUpdateStagingPrefix)) return false;
  const std::string_view suffix = name.substr(kUpdateStagingPrefix.size());
  return suffix.size() == kUpdateStagingSuffixLength && std::ranges::all_of(suffix, letter_or_digit);
}

core::Result<UpdateStaging> make_update_staging(const fs::path& share_dir) {
  std::string pattern =
      (share_dir / (std::string(kUpdateStagingPrefix) + std::string(kUpdateStagingSuffixLength, 'X'))).string();
  if (!::mkdtemp(pattern.data())) {
    return core::fail("cannot create a folder beside the tree: " + std::error_code(errno, std::generic_category()).message());
  }
  UpdateStaging staging{pattern, UniqueFd(::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC))};
  // A start that looks at the folder between the mkdtemp and the lock finds
  // it empty: removing it then fails this install, never a later one.
  if (!staging.lock || ::flock(staging.lock.get(), LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    (void)::rmdir(pattern.c_str());
    return core::fail("cannot hold the folder beside the tree: " + std::error_code(error, std::generic_category()).message());
  }
  return staging;
}

void remove_abandoned_update_staging(const fs::path& share_dir, std::ostream& log) {
  std::error_code error;
  fs::directory_iterator entries(share_dir, error);
  if (error) return;  // not an installed tree, or nothing to list
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) break;
    const fs::path path = entries->path();
    if (!is_update_staging_name(path.filename().string())) continue;
    const UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) continue;  // a link, a file, or gone
    // Held: an installer still works there and removes it itself.
    if (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) {
      log << "[update-cache] update folder " << path.string() << " in use, left\n";
      continue;
    }
    open_up_folders(path);
    std::error_code removed;
    fs::remove_all(path, removed);
    if (removed) {
      log << "[update-cache] interrupted update folder " << path.string() << " not removed: " << os_error_text(removed)
          << "\n";
    }
  }
}

}  // namespace velmora::platform
