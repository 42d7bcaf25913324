#pragma once
// The user's known folders, in their XDG form:
//   roaming application data -> $XDG_DATA_HOME  (default ~/.local/share)
//   local application data   -> $XDG_STATE_HOME (default ~/.local/state)
//   Desktop                  -> XDG_DESKTOP_DIR of user-dirs.dirs (default ~/Desktop)
//   Downloads                -> XDG_DOWNLOAD_DIR of user-dirs.dirs (default ~/Downloads)
// Relative XDG_* values are ignored, as the XDG base-directory rules say.
// The environment is passed in, so tests decide what the "system" answers.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace velmora::platform {

// Reads one environment variable; nothing when it is unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment (getenv).
EnvLookup process_environment();

// The error text of a known folder that cannot be determined (no usable
// XDG variable and no HOME).
inline constexpr std::string_view kUnknownFolderText = "unknown path";

core::Result<std::filesystem::path> roaming_app_data_folder(const EnvLookup& env);
core::Result<std::filesystem::path> local_app_data_folder(const EnvLookup& env);
// Reads $XDG_CONFIG_HOME/user-dirs.dirs (default ~/.config/user-dirs.dirs)
// for XDG_DESKTOP_DIR ("$HOME/..." or an absolute path); without the file or
// the entry it is ~/Desktop.
core::Result<std::filesystem::path> desktop_folder(const EnvLookup& env);
// The same for XDG_DOWNLOAD_DIR, ~/Downloads without it.
core::Result<std::filesystem::path> download_folder(const EnvLookup& env);

// A folder the user named on the command line or in a variable, made
// absolute against the working folder at start (and lexically normal), so
// that child programs started in other folders reach the same place.
std::filesystem::path absolute_from_start(const std::filesystem::path& path);

}  // namespace velmora::platform
