#pragma once
// Copies of the plug-in that an older YAK package left in Rhino's package
// scan folder, <roaming>/McNeel/Rhinoceros/packages/<major>.0/velmora-rhino/
// <package version>: finding them, and moving them out of the scan folder
// into a migration folder of the installer's backups. Nothing is deleted;
// RESTORE.json in the migration folder always lists every folder moved.
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/kept_from_children.hpp"
#include "core/random.hpp"
#include "core/result.hpp"
#include "rhino/payload_folders.hpp"

namespace velmora::rhino {

inline constexpr std::string_view kYakPackageName = "velmora-rhino";

// <roaming>/McNeel/Rhinoceros/packages/<major>.0, where <roaming> is the
// user's roaming application-data folder; "APPDATA is missing" without one.
core::Result<std::filesystem::path> rhino_packages_directory(const std::optional<std::filesystem::path>& roaming,
                                                             int major);

// True when some line of a manifest.yml is "name: velmora-rhino" (byte order
// marks, white space and quotes around the value do not count).
bool is_plugin_package_manifest(std::string_view manifest);

// The first candidate that is a plain file of at most 32 MiB in a plain
// folder and carries the plug-in's attribute, read checked against `kept`
// (platform/secret_guard.hpp). Never fails.
bool contains_plugin_assembly(const std::vector<std::filesystem::path>& candidates,
                              const platform::KeptFromChildren& kept);

// The canonical version folders of the plug-in's old package in a scan
// folder, sorted; a missing scan or package folder means none. A package
// folder that is a link or not a folder is refused.
core::Result<std::vector<std::filesystem::path>> find_conflicting_yak_packages(const std::filesystem::path& scan_folder,
                                                                               const platform::KeptFromChildren& kept);

// {originalPath, backupPath} of one moved version folder.
using ConflictBackupEntry = PayloadBackupEntry;

// Called just before each version folder is renamed into the migration
// folder; tests use it to change the folders under the move.
using BeforePackageMove = std::function<void(const std::filesystem::path& from, const std::filesystem::path& to)>;

// Moves `conflicts` (as found in `scan_folder`) into a new
// "<backups>/migration-<pid>-<random>", rewriting RESTORE.json after each
// move. When a move fails the earlier ones are moved back where their old
// place is still free, and the error says whether the restore is incomplete.
core::Result<std::vector<ConflictBackupEntry>> migrate_conflicting_packages(
    const std::filesystem::path& scan_folder, const std::vector<std::filesystem::path>& conflicts,
    const std::filesystem::path& backups, const platform::KeptFromChildren& kept, core::Random& random,
    const BeforePackageMove& before_move = {});

}  // namespace velmora::rhino
