#pragma once
// The running application's data directory, as handlers use it.
#include <filesystem>

#include "core/result.hpp"

namespace velmora::shell {

class AppHandle;

// The running application's directory (its AppOptions::app_data_dir, which
// start-up fills from --app-data or storage's app-data rule), created when
// missing; "." when the application has none. Never fails.
std::filesystem::path resolve_app_data_dir(const AppHandle& app);

// The running application's directory, neither checked nor created;
// "unknown path" when it has none.
core::Result<std::filesystem::path> app_data_dir_strict(const AppHandle& app);

}  // namespace velmora::shell
