#pragma once
// The update cache: the one folder in which the updater keeps what it leaves
// on disk, `update-cache` in the application's local data folder, with
//   downloaded/   update packages (and their partial twins while written)
//   pending/      installer folders, one per installation attempt
//   state.json    UpdateCacheState, recording every such file and folder
// Each user opens the cache afresh and writes the whole state back; there is
// no lock, the last write wins.
//
// State entries are relative paths of exactly two plain components, the
// sub-folder and the entry's name ("downloaded/velmora-1.2.3-00ff....update").
// Entries written with a backslash are read as well.
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record_table.hpp"
#include "core/random.hpp"
#include "core/result.hpp"
#include "platform/kept_from_children.hpp"

namespace velmora::updates {

inline constexpr std::string_view kUpdateCacheFolder = "update-cache";
inline constexpr std::string_view kDownloadedFolder = "downloaded";
inline constexpr std::string_view kPendingFolder = "pending";
inline constexpr std::string_view kStateFileName = "state.json";
// How the updater names the folders it unpacks an installer into.
inline constexpr std::string_view kInstallerDirPrefix = "velmora-installer-";

// TEMP, TMP and TMPDIR as they were before the updater pointed them at an
// installer folder; empty for a variable that was not set.
struct InstallerTempEnvironment {
  std::optional<std::string> temp;
  std::optional<std::string> tmp;
  std::optional<std::string> tmpdir;
};

struct UpdateCacheState {
  std::vector<std::string> managed_packages;
  std::vector<std::string> pending_cleanup;
  std::optional<std::string> active_package;
  std::vector<std::string> pending_installer_dirs;
  std::optional<std::string> active_installer_dir;
  std::optional<InstallerTempEnvironment> installer_temp_environment;
  std::optional<std::string> last_installed_version;
};

struct UpdateCache {
  std::filesystem::path root;  // canonical
  std::filesystem::path state_path;
  UpdateCacheState state;
  core::Random* random = nullptr;  // names the twin state.json is written through; always set
  // What the process tree keeps from children, which the cache's folder is
  // checked against when state.json is written; always set.
  const platform::KeptFromChildren* kept = nullptr;
};

// Opens the cache under `local_data_folder` (its error text, when it could not
// be determined, becomes "resolve application update cache directory failed:
// ..."): creates `update-cache`, `downloaded` and `pending`, checks that none
// is a link, and reads the state. Lines about an unreadable or corrupt state
// go to `log`. The cache writes its state with `random`, which must outlive it.
core::Result<UpdateCache> resolve_update_cache_dir(const core::Result<std::filesystem::path>& local_data_folder,
                                                   std::ostream& log, const platform::KeptFromChildren& kept,
                                                   core::Random& random);

// Never fails: a missing file is the empty state; an unreadable or corrupt
// one is the empty state and one line on `log`.
UpdateCacheState read_update_cache_state(const std::filesystem::path& state_path, std::ostream& log);

// Sorts and de-duplicates the three lists (in the cache's own state too) and
// replaces state.json atomically (a flushed twin renamed over it), pretty-printed.
core::Result<void> write_update_cache_state(UpdateCache& cache);

// The state's file text.
std::string update_cache_state_text(const UpdateCacheState& state);

core::Result<void> check_real_directory(const std::filesystem::path& path);
core::Result<void> check_real_state_file(const std::filesystem::path& path);

core::Result<void> check_managed_state_path(std::string_view entry);
core::Result<void> check_updater_owned_package_name(std::string_view entry);
core::Result<void> check_updater_owned_installer_dir_name(std::string_view entry);

// The two components of an entry that passed check_managed_state_path.
std::filesystem::path managed_entry_path(std::string_view entry);

}  // namespace velmora::updates

template <>
struct velmora::core::JsonRecord<velmora::updates::InstallerTempEnvironment> {
  using T = velmora::updates::InstallerTempEnvironment;
  static constexpr std::string_view name = "InstallerTempEnvironment";
  static constexpr auto fields = std::tuple{core::field("temp", &T::temp), core::field("tmp", &T::tmp),
                                            core::field("tmpdir", &T::tmpdir)};
};

template <>
struct velmora::core::JsonRecord<velmora::updates::UpdateCacheState> {
  using T = velmora::updates::UpdateCacheState;
  static constexpr std::string_view name = "UpdateCacheState";
  static constexpr auto fields = std::tuple{
      core::field("managed_packages", &T::managed_packages, core::default_if_missing),
      core::field("pending_cleanup", &T::pending_cleanup, core::default_if_missing),
      core::field("active_package", &T::active_package),
      core::field("pending_installer_dirs", &T::pending_installer_dirs, core::default_if_missing),
      core::field("active_installer_dir", &T::active_installer_dir),
      core::field("installer_temp_environment", &T::installer_temp_environment),
      core::field("last_installed_version", &T::last_installed_version)};
};
