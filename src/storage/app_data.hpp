#pragma once
// Where the application keeps its files. The rule lives here once:
// VELMORA_APP_DATA_DIR when it is set (tests, portable use), otherwise the
// roaming application-data known folder ($XDG_DATA_HOME, default
// ~/.local/share) joined with the application identifier.
#include <filesystem>
#include <string_view>

#include "core/result.hpp"
#include "platform/known_folders.hpp"

namespace velmora::shell {
class AppHandle;
}

namespace velmora::storage {

inline constexpr std::string_view kAppDataOverrideVariable = "VELMORA_APP_DATA_DIR";

// The directory by the rule; "unknown path" when the known folder cannot be
// determined. Nothing is checked or created.
core::Result<std::filesystem::path> app_data_dir_strict(std::string_view identifier, const platform::EnvLookup& env);

// The same directory, created with its parents when missing (a failure to
// create it is ignored: the caller's next file operation reports it); the
// relative path "." when the known folder cannot be determined. Never fails.
std::filesystem::path resolve_app_data_dir(std::string_view identifier, const platform::EnvLookup& env);

// The running application's directory (its AppOptions::app_data_dir, which
// start-up fills from --app-data or the rule above), created when missing;
// "." when the application has none. Never fails.
std::filesystem::path resolve_app_data_dir(const shell::AppHandle& app);

// The running application's directory, neither checked nor created;
// "unknown path" when it has none.
core::Result<std::filesystem::path> app_data_dir_strict(const shell::AppHandle& app);

}  // namespace velmora::storage
