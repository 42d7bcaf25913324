/*
 * Carries out file requests given as path texts: opening, classifying, deleting and copying, plus
 * expanding a drop into its media files. The expansion has three layers: collect_drop_media_paths
 * trims the entries and removes duplicates, collect_media_files starts a fresh set of visited
 * folders for each entry, and walk recurses through the folders. path_kind_text, delete_local_file
 * and show_in_folder first convert their text with local_path_from_text; the other functions do no
 * such conversion. No state is kept between calls.
 */
#include "files/local_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <set>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "core/text.hpp"
#include "platform/os_error.hpp"
#include "storage/atomic_write.hpp"
#include "storage/file_names.hpp"
#include "storage/local_paths.hpp"

namespace velmora::files {
namespace {

using FolderIdentity = std::pair<dev_t, ino_t>;

// Appends to `out` as it goes, so on failure the files found earlier stay in it. `given_text` is
// what gets recorded for a file, while `path` is what the system calls use.
core::Result<void> walk(const std::filesystem::path& path, const std::string& given_text, std::vector<std::string>& out,
                        std::set<FolderIdentity>& visited) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};  // missing (or a dangling link): nothing
  if (!S_ISDIR(info.st_mode)) {
    if (is_drop_media_extension(storage::lower_extension(path))) out.push_back(given_text);
    return {};
  }
  // Device and inode identify a folder whatever path led to it. It is recorded before its entries
  // are read, so a link back to an ancestor finds it already present and returns success. With
  // /a/loop linking to /a, the walk enters /a once. A folder reachable by two paths is listed
  // under the first one met.
  if (!visited.insert({info.st_dev, info.st_ino}).second) return {};
  std::error_code error;
  std::filesystem::directory_iterator entries(path, error);
  if (error) return core::fail(platform::os_error_text(error));
  for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    if (error) return core::fail(platform::os_error_text(error));
    const auto child = path / entries->path().filename();
    if (auto walked = walk(child, storage::display_path_string(child), out, visited); !walked) return walked;
  }
  // A directory_iterator that fails to advance becomes equal to the end iterator, which ends the
  // loop. Without this check, a listing that broke off halfway would pass for a complete one.
  if (error) return core::fail(platform::os_error_text(error));
  return {};
}

}  // namespace

core::Result<void> open_path(platform::Opener& opener, platform::MayWait may_wait, const platform::EnvLookup& env,
                             std::string_view target) {
  if (target == kSystemComputerTarget) return opener.open(may_wait, "/");
  if (target == kSystemDesktopTarget) {
    // An unknown desktop folder is no error here: control falls through to the last line, which
    // hands the opener the target text itself.
    if (auto desktop = platform::desktop_folder(env)) return opener.open(may_wait, desktop->native());
  }
  return opener.open(may_wait, std::string(target));
}

// Pipes, sockets and devices count as "file" too, so that answer does not mean delete_local_file
// will accept the path.
std::string path_kind_text(std::string_view path) {
  switch (storage::path_kind(storage::local_path_from_text(path))) {
    case storage::PathKind::Directory: return "directory";
    case storage::PathKind::File:
    case storage::PathKind::Special: return "file";
    case storage::PathKind::Missing: break;
  }
  return "missing";
}

// Compares exactly: the caller must pass the extension in lower case and without its dot, so "png"
// matches while "PNG" and ".png" do not.
bool is_drop_media_extension(std::string_view lower_extension) {
  static constexpr std::array<std::string_view, 23> media{"png",  "jpg", "jpeg", "gif", "bmp", "svg", "webp", "avif",
                                                         "mp4",  "mov", "avi",  "mkv", "m4v", "webm", "mp3", "wav",
                                                         "aac",  "m4a", "ogg",  "wma", "flac", "opus", "aiff"};
  for (const auto known : media) {
    if (lower_extension == known) return true;
  }
  return false;
}

core::Result<void> collect_media_files(const std::filesystem::path& path, std::vector<std::string>& out) {
  std::set<FolderIdentity> visited;
  return walk(path, storage::display_path_string(path), out, visited);
}

core::Result<std::vector<std::string>> collect_drop_media_paths(const std::vector<std::string>& paths) {
  std::vector<std::string> found;
  for (const auto& entry : paths) {
    const std::string_view trimmed = core::trim_unicode(entry);
    if (trimmed.empty()) continue;
    VELMORA_TRY(collect_media_files(std::string(trimmed), found));
  }
  std::unordered_set<std::string> seen;
  std::vector<std::string> unique;
  for (auto& path : found) {
    // The folded text serves only as the key; the path keeps its own spelling in the result. After
    // "/a/B.png", a later "/a/b.PNG" folds to the same "/a/b.png" and is dropped.
    if (seen.insert(core::ascii_lower(path)).second) unique.push_back(std::move(path));
  }
  return unique;
}

core::Result<bool> delete_local_file(std::string_view path) {
  const auto local = storage::local_path_from_text(path);
  const auto not_deletable = [&] { return core::fail("不是可删除的文件：" + storage::display_path_string(local)); };
  struct stat own {};
  // lstat describes a link itself where stat would describe its target, so a dangling link is
  // still found and can be removed.
  if (::lstat(local.c_str(), &own) != 0) return false;
  // A link is removed itself, dangling or not; its target is never touched.
  // A link to a folder is refused like the folder.
  if (S_ISLNK(own.st_mode)) {
    if (storage::path_kind(local) == storage::PathKind::Directory) return not_deletable();
  } else if (!S_ISREG(own.st_mode)) {
    return not_deletable();  // folders, pipes, sockets and devices
  }
  if (::unlink(local.c_str()) != 0) return core::fail("删除本地文件失败：" + platform::os_error_text(errno));
  return true;
}

core::Result<void> show_in_folder(platform::Opener& opener, platform::MayWait may_wait, std::string_view path) {
  const auto local = storage::local_path_from_text(path);
  const storage::PathKind kind = storage::path_kind(local);
  if (kind == storage::PathKind::Missing) {
    return core::fail("文件位置不存在：" + storage::display_path_string(local));
  }
  // Resolved before the parent is taken, so for a link the folder holding its target is opened:
  // /a/x.png linking to /b/y.png shows /b.
  const auto canonical = storage::canonical_or_self(local);
  const auto folder = kind == storage::PathKind::Directory ? canonical : canonical.parent_path();
  // A bare relative name such as "x.png" has an empty parent path, which would give the opener
  // nothing to open.
  if (folder.empty()) return core::fail("cannot resolve containing folder");
  if (storage::path_kind(folder) != storage::PathKind::Directory) {
    return core::fail("文件夹不存在：" + storage::display_path_string(folder));
  }
  return opener.open(may_wait, folder.native());
}

core::Result<void> copy_local_file(std::string_view src, std::string_view dest,
                                   const platform::KeptFromChildren& kept) {
  // Through the descriptor, which refuses a secret whatever links led to it.
  return storage::copy_file_over(std::string(src), std::string(dest), kept);
}

}  // namespace velmora::files
