#pragma once
// What every start does to the update cache. In two halves, because putting
// TEMP, TMP and TMPDIR back changes the process environment, which is only
// safe while no other thread runs (another thread may be reading it):
//
//   main:   restore_installer_temp_environment(local folder)  before the App exists
//   setup:  run_update_cache_startup(app)                     on the event loop
//
// Neither fails the start: every problem becomes one "[update-cache] ..."
// line on standard error.
#include <filesystem>
#include <ostream>

#include "core/random.hpp"
#include "platform/kept_from_children.hpp"
#include "core/result.hpp"
#include "shell/app_handle.hpp"
#include "updates/process_environment.hpp"

namespace velmora::updates {

// When an installer that did not finish left one of TEMP, TMP and TMPDIR
// naming its folder in the cache, sets all three back to the values saved
// before it ran (a variable that was not set is removed); then forgets the
// saved values. `local_data_dir` is the application's local data folder
// (platform::local_app_data_folder joined with the identifier, as
// shell::local_data_folder(app) gives it). Runs before any thread of the App
// starts, so the caller hands in the process's random source for the state's
// twin, and its process tree's kept record, which the state is written
// checked against.
void restore_installer_temp_environment(const std::filesystem::path& local_data_dir,
                                        const platform::KeptFromChildren& kept, core::Random& random);
void restore_installer_temp_environment(const std::filesystem::path& local_data_dir, Environment& environment,
                                        std::ostream& log, const platform::KeptFromChildren& kept,
                                        core::Random& random);

// Forgets the package and installer folder an earlier run left in use, lets
// the cache remove what it no longer needs and deletes all but the newest
// updater folder that older versions left in the system temporary folder.
// Does not touch the environment: see restore_installer_temp_environment.
void run_update_cache_startup(const shell::AppHandle& app);
// `local_data_dir` as shell::local_data_folder(app) gives it (an error text when it
// could not be determined).
void run_update_cache_startup(const core::Result<std::filesystem::path>& local_data_dir,
                              const std::filesystem::path& system_temp_dir, std::ostream& log,
                              const platform::KeptFromChildren& kept, core::Random& random);

}  // namespace velmora::updates
