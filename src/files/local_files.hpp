#pragma once
// The bodies of the local file commands: opening a path with the desktop's
// handler, telling files from folders, expanding a drop into its media
// files, deleting, showing and copying files.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/kept_from_children.hpp"
#include "platform/known_folders.hpp"
#include "platform/opener.hpp"

namespace velmora::files {

// The special targets of open_file.
inline constexpr std::string_view kSystemComputerTarget = "SYSTEM_COMPUTER";  // the root folder "/"
inline constexpr std::string_view kSystemDesktopTarget = "SYSTEM_DESKTOP";    // the XDG desktop folder

// "SYSTEM_COMPUTER" opens the root folder, "SYSTEM_DESKTOP" the desktop
// folder (the text itself when that is unknown); any other text is opened
// as it is. The target reaches the opener as one argument, never a shell.
core::Result<void> open_path(platform::Opener& opener, platform::MayWait may_wait, const platform::EnvLookup& env,
                             std::string_view target);

// "directory", "file" or "missing" (links followed; URLs converted).
std::string path_kind_text(std::string_view path);

// The media extensions of a drop: 8 image, 6 video and 9 audio types.
bool is_drop_media_extension(std::string_view lower_extension);

// Each trimmed, non-blank entry expanded with collect_media_files (no URL
// conversion); duplicates (equal after folding A-Z to a-z) dropped, first
// kept. A folder that cannot be listed fails the whole call.
core::Result<std::vector<std::string>> collect_drop_media_paths(const std::vector<std::string>& paths);

// A file with a media extension is appended as given; a folder is walked in
// listing order, unreadable entries skipped, each folder (by device and
// inode, links followed) entered once so a link cycle ends the walk; a
// missing path adds nothing.
core::Result<void> collect_media_files(const std::filesystem::path& path, std::vector<std::string>& out);

// True when a file was deleted, false when nothing existed. Only regular
// files and symbolic links are deleted; a link is removed itself (even a
// dangling one), never its target. Errors: "不是可删除的文件：" + path (a
// folder or a link to one, a pipe, socket or device), "删除本地文件失败：" +
// the system's text.
core::Result<bool> delete_local_file(std::string_view path);

// Opens the folder of a file (or the folder itself). Errors:
// "文件位置不存在：" + path, "cannot resolve containing folder",
// "文件夹不存在：" + folder, or the opener's text.
core::Result<void> show_in_folder(platform::Opener& opener, platform::MayWait may_wait, std::string_view path);

// Copies `src` over `dest` (texts used as paths unchanged; the folder of
// `dest` is not created), both picked: checked against what `kept` holds;
// the system's text on failure.
core::Result<void> copy_local_file(std::string_view src, std::string_view dest, const platform::KeptFromChildren& kept);

}  // namespace velmora::files
