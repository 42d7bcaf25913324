#pragma once
// Local files out of the application: dragged out (the page starts the
// browser's drag with the paths we hand it), put on the desktop clipboard as
// a file list, and the clipboard's file list read back for the chat's paste.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "shell/app_handle.hpp"

namespace velmora::drop {

// The existing paths named by `texts` (paths or file: and asset addresses),
// canonical; "no existing files to drag or copy" when none exists.
core::Result<std::vector<std::filesystem::path>> collect_existing_drag_paths(const std::vector<std::string>& texts);

// The file list as the desktop's clipboard holds it, and back: the paths of
// its file: lines, in order, without repeats.
std::string build_uri_list(const std::vector<std::filesystem::path>& paths);
std::vector<std::filesystem::path> read_uri_list_paths(std::string_view uri_list);

// The commands.
core::Result<void> start_file_drag(const shell::AppHandle& app, const std::vector<std::string>& paths);
core::Result<void> copy_files_to_clipboard(const shell::AppHandle& app, const std::vector<std::string>& paths);
core::Result<std::vector<std::string>> read_clipboard_file_paths(const shell::AppHandle& app);

}  // namespace velmora::drop
