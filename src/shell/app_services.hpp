#pragma once
// What a handler takes from the running application besides its states: the
// clock, the operating system's services (opener, dialogs, environment) and
// the application-data directory. Each has a fallback, so code that runs
// without a fully set-up application (the command-line tool, tests) still
// gets a working answer.
#include <filesystem>

#include "core/clock.hpp"
#include "core/result.hpp"
#include "platform/system_services.hpp"

namespace velmora::shell {

class AppHandle;

// AppOptions::clock, or the system clock.
const core::Clock& app_clock(const AppHandle& app);

// The registered platform::SystemServices state, or the process default.
platform::SystemServices& system_services(const AppHandle& app);

// The running application's directory (its AppOptions::app_data_dir, which
// start-up fills from --app-data or storage's app-data rule), created when
// missing; "." when the application has none. Never fails.
std::filesystem::path resolve_app_data_dir(const AppHandle& app);

// The running application's directory, neither checked nor created;
// "unknown path" when it has none.
core::Result<std::filesystem::path> app_data_dir_strict(const AppHandle& app);

}  // namespace velmora::shell
