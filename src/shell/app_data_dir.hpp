#pragma once
// The running application's data directory, as handlers use it.
#include <filesystem>

#include "core/result.hpp"

namespace velmora::shell {

class AppHandle;

// The running application's directory (its AppOptions::app_data_dir, which
// start-up fills from --app-data or storage's app-data rule), created when
// missing (owner-only, 0700); "." when the application has none. Never fails.
std::filesystem::path resolve_app_data_dir(const AppHandle& app);

// Whether `dir` can be the data folder, creating nothing that stays: it is
// a folder this process can write into (a file made and removed in it), or,
// missing, the nearest folder above it that exists takes new entries. Fails
// with "the data folder DIR cannot be used: WHY" (a file where the folder
// should be, a folder under /proc, no rights), so that no read answers from
// a folder that is not there. `velmora invoke` checks this way.
core::Result<void> check_data_folder(const std::filesystem::path& dir);

// The application's start: check_data_folder, then the folder created when
// missing (owner-only, 0700).
core::Result<void> prepare_data_folder(const std::filesystem::path& dir);

// The running application's directory, neither checked nor created;
// "unknown path" when it has none.
core::Result<std::filesystem::path> app_data_dir_strict(const AppHandle& app);

// The application's local data folder (the Windows "local application data"
// known folder joined with the application identifier): on Linux
// $XDG_STATE_HOME/<identifier>, by default ~/.local/state/<identifier>; or
// AppOptions::local_data_dir when set (a run with a chosen data root keeps
// everything under it). The environment comes from the app's
// platform::SystemServices, so tests point it wherever they like. Neither
// checked nor created; "unknown path" when no folder can be determined.
core::Result<std::filesystem::path> local_data_folder(const AppHandle& app);

}  // namespace velmora::shell
