#pragma once
// Where the application keeps its files. The rule lives here once:
// VELMORA_APP_DATA_DIR when it is set (tests, portable use), otherwise the
// roaming application-data known folder ($XDG_DATA_HOME, default
// ~/.local/share) joined with the application identifier. A running
// application keeps the result in AppOptions::app_data_dir; handlers read it
// through shell/app_data_dir.hpp.
#include <filesystem>
#include <string_view>

#include "core/result.hpp"
#include "platform/known_folders.hpp"

namespace velmora::storage {

inline constexpr std::string_view kAppDataOverrideVariable = "VELMORA_APP_DATA_DIR";

// The directory by the rule; "unknown path" when the known folder cannot be
// determined. Nothing is checked or created.
core::Result<std::filesystem::path> app_data_dir_strict(std::string_view identifier, const platform::EnvLookup& env);

// The same directory, created with its parents when missing (a failure to
// create it is ignored: the caller's next file operation reports it); the
// relative path "." when the known folder cannot be determined. Never fails.
std::filesystem::path resolve_app_data_dir(std::string_view identifier, const platform::EnvLookup& env);

}  // namespace velmora::storage
