#pragma once
// Removing what updates leave behind: the packages and installer folders the
// state records and no longer needs, partial and temporary files older than
// seven days, and the folders older updaters left in the system temporary
// folder. Every problem becomes one "[update-cache] ..." line on `log` and the
// work goes on with the next item.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string_view>

#include "updates/update_cache.hpp"

namespace velmora::updates {

// Temporary and partial files younger than this stay.
inline constexpr std::chrono::seconds kStaleTemporaryFileAge{604'800};

struct CleanupCounts {
  std::uint64_t removed = 0;
  std::uint64_t skipped = 0;
  std::uint64_t failed = 0;
};

// Removes the recorded packages and installer folders that are not in use
// (dropping their entries, and those of entries a guard refuses), stale
// ".tmp"/".partial" files in `downloaded` and `pending`, then writes the state.
CleanupCounts clean_update_cache(UpdateCache& cache, std::ostream& log);

// "Velmora-<version>-updater-<suffix>": the version (1-64 of A-Z a-z 0-9 + - . _)
// ends at the first "-updater-", the suffix is 6-32 letters and digits. The
// version, when the name has that shape.
std::optional<std::string_view> legacy_updater_dir_version(std::string_view name);

// An installer an older updater left in its folder: a name that, lower-cased,
// starts with "velmora-" or "velmora_", ends with ".exe" or ".msi" and holds
// the folder's version, lower-cased.
bool is_legacy_installer_name(std::string_view file_name, std::string_view version);

// Deletes every legacy updater folder directly in `system_temp_dir` but the
// newest (a folder qualifies when its one entry is a plain installer file),
// and writes one summary line when the folder could be listed.
void clean_legacy_updater_dirs(const std::filesystem::path& system_temp_dir, std::ostream& log);

// Deletes the folders an update being unpacked left in `share_dir` (the
// installed tree's share folder) when the program's exit ended its
// installer: ".velmora-update-" and six letters or digits, a real folder (no
// link) that no installer holds (platform/update_staging). One line per
// folder it could not remove.
void clean_interrupted_update_folders(const std::filesystem::path& share_dir, std::ostream& log);

}  // namespace velmora::updates
