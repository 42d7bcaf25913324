/*
 * Finds version folders of the old package that hold the plug-in and moves them to a backup
 * folder. The search returns canonical paths, and the move resolves and checks them again, since
 * the folders may change between the two calls. A folder is reported when its name, its manifest
 * and one of its assemblies all match; otherwise it is left alone. Moves are plain renames,
 * journalled one by one, and a failed rename undoes the earlier ones.
 */
#include "rhino/yak_packages.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "core/bytes.hpp"
#include "core/hex.hpp"
#include "core/random.hpp"
#include "core/text.hpp"
#include "platform/durable_files.hpp"
#include "platform/os_error.hpp"
#include "rhino/plugin_identity.hpp"
#include "storage/atomic_write.hpp"
#include "storage/file_io.hpp"
#include "storage/local_paths.hpp"

namespace velmora::rhino {

namespace {

namespace fs = std::filesystem;

// Counts directory entries of all kinds, including files and folders that are then skipped, not
// just matching versions.
constexpr std::size_t kMaxPackageEntries = 100;
constexpr std::uint64_t kMaxManifestBytes = 131'072;
constexpr std::uint64_t kMaxAssemblyBytes = 33'554'432;
constexpr std::string_view kLinkedPackageText =
    "Legacy plugin package is linked; repair it manually without changing other plugins.";

// A plain file (not a link) of at most `limit` bytes.
std::optional<std::string> read_small_file(const fs::path& file, const platform::KeptFromChildren& kept,
                                           std::uint64_t limit) {
  // A link, an oversized file and a read error all become nullopt, so callers treat them as "no
  // match" and go on.
  if (!storage::is_plain_regular_file(file)) return std::nullopt;
  auto bytes = storage::read_file_bytes(file, kept, limit);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// ASCII only: "1.2.0-beta+3" passes, while "1.2 (old)" fails on the space and the brackets.
bool is_package_version_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '+' || c == '_';
  });
}

}  // namespace

core::Result<fs::path> rhino_packages_directory(const std::optional<fs::path>& roaming, int major) {
  if (!roaming) return core::fail(std::string("APPDATA is missing"));
  return *roaming / "McNeel" / "Rhinoceros" / "packages" / (std::to_string(major) + ".0");
}

bool contains_plugin_assembly(const std::vector<fs::path>& candidates, const platform::KeptFromChildren& kept) {
  for (const auto& candidate : candidates) {
    // The file check alone would miss a linked folder such as net8.0, so the parent must be a
    // plain directory too.
    if (!candidate.has_parent_path() || !storage::is_plain_directory(candidate.parent_path())) continue;
    const auto bytes = read_small_file(candidate, kept, kMaxAssemblyBytes);
    if (bytes && carries_plugin_attribute(core::byte_span(*bytes))) return true;
  }
  return false;
}

core::Result<std::vector<fs::path>> find_conflicting_yak_packages(const fs::path& scan_folder,
                                                                  const platform::KeptFromChildren& kept) {
  struct stat info {};
  if (::lstat(scan_folder.c_str(), &info) != 0) {
    // ENOTDIR means a part above the scan folder is a file, so no packages can exist there either.
    // Other errors are refused, because "none found" would then be a guess.
    if (errno == ENOENT || errno == ENOTDIR) return std::vector<fs::path>{};
    return core::fail(std::string("Rhino package directory is linked or unsafe; no packages were changed."));
  }
  if (!S_ISDIR(info.st_mode)) {
    return core::fail(std::string("Rhino package directory is linked or unsafe; no packages were changed."));
  }
  const auto package = scan_folder / kYakPackageName;
  if (::lstat(package.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::vector<fs::path>{};
    return core::fail(std::string(kLinkedPackageText));
  }
  if (!S_ISDIR(info.st_mode)) return core::fail(std::string(kLinkedPackageText));

  std::error_code error;
  const auto root = fs::canonical(package, error);
  if (error) return core::fail(platform::os_error_text(error));
  std::vector<fs::path> found;
  std::size_t seen = 0;
  for (fs::directory_iterator entry(root, error), end; !error && entry != end && seen < kMaxPackageEntries;
       entry.increment(error)) {
    ++seen;
    const auto path = entry->path();
    if (!storage::is_plain_directory(path)) continue;
    std::error_code canonical_error;
    auto version = fs::canonical(path, canonical_error);
    if (canonical_error) return core::fail(platform::os_error_text(canonical_error));
    // Both sides are canonical, so a version that resolves to anywhere but directly below the
    // package folder ends the search with an error.
    if (version.parent_path() != root) return core::fail(std::string("Legacy package escaped its validated root."));
    if (!is_package_version_name(path.filename().string())) continue;
    auto manifest = read_small_file(version / "manifest.yml", kept, kMaxManifestBytes);
    // A manifest that is not valid UTF-8 counts as not matching; the folder is skipped without an
    // error.
    if (!manifest || !is_plugin_package_manifest(core::is_valid_utf8(*manifest) ? *manifest : std::string())) continue;
    const std::string file(kPluginFileName);
    if (contains_plugin_assembly(
            {version / file, version / "net7.0" / file, version / "net8.0" / file, version / "net10.0" / file}, kept)) {
      found.push_back(std::move(version));
    }
  }
  // An iteration error also ends the loop, so it is tested here to avoid returning a partial list
  // as complete.
  if (error) return core::fail(platform::os_error_text(error));
  // Directory order is unspecified; sorting gives callers the same order, and so the same order of
  // moves, each time.
  std::sort(found.begin(), found.end());
  return found;
}

core::Result<std::vector<ConflictBackupEntry>> migrate_conflicting_packages(
    const fs::path& scan_folder, const std::vector<fs::path>& conflicts, const fs::path& backups,
    const platform::KeptFromChildren& kept, core::Random& random, const BeforePackageMove& before_move) {
  if (const auto made = platform::create_private_directories(backups)) return core::fail(platform::os_error_text(made));
  if (!storage::is_plain_directory(backups)) return core::fail(std::string("Backup root is linked or unsafe."));
  std::error_code error;
  const auto backup_root = fs::canonical(backups, error);
  if (error) return core::fail(platform::os_error_text(error));
  const auto package = fs::canonical(scan_folder / kYakPackageName, error);
  if (error) return core::fail(platform::os_error_text(error));
  const auto scan = fs::canonical(scan_folder, error);
  if (error) return core::fail(platform::os_error_text(error));
  // A backup below the scan folder would leave the moved copies where Rhino looks for packages.
  // Both paths are canonical, so a link cannot hide the overlap.
  if (storage::path_is_within(backup_root, scan)) {
    return core::fail(std::string("Backup must be outside Rhino's scan directory."));
  }
  const auto migration = backup_root / ("migration-" + std::to_string(::getpid()) + "-" +
                                        core::format_hex_u64(random.next_u64()));
  // mkdir fails on an existing name, so the migration folder is known to be new and starts empty.
  if (::mkdir(migration.c_str(), 0700) != 0) return core::fail(platform::os_error_text(errno));

  std::vector<ConflictBackupEntry> moved;
  for (const auto& conflict : conflicts) {
    std::error_code canonical_error;
    const auto source = fs::canonical(conflict, canonical_error);
    // Repeats the search's checks just before the move, since the folder may have been replaced or
    // removed since it was found.
    if (canonical_error || source.parent_path() != package || !storage::is_plain_directory(source)) {
      return core::fail(std::string("Package source changed during migration."));
    }
    if (source.filename().empty()) return core::fail(std::string("Missing package version"));
    const auto destination = migration / source.filename();
    struct stat taken {};
    if (destination.parent_path() != migration || ::lstat(destination.c_str(), &taken) == 0) {
      return core::fail(std::string("Backup destination is invalid."));
    }
    if (before_move) before_move(source, destination);
    if (const auto failed = platform::rename_no_replace(source, destination)) {
      bool incomplete = false;
      // Undoes the earlier moves, newest first. With versions A and B moved and C failing, B goes
      // back, then A; if something now occupies A's old place, A stays in the backup and the
      // message says "Restore incomplete: true".
      for (auto back = moved.rbegin(); back != moved.rend(); ++back) {
        const bool place_free = ::lstat(back->original_path.c_str(), &taken) != 0 && errno == ENOENT;
        if (!place_free || platform::rename_no_replace(back->backup_path, back->original_path)) incomplete = true;
      }
      return core::fail("Could not move duplicate plugin to backup: " + platform::os_error_text(failed) +
                        ". Close Rhino and retry. Backups: " + migration.string() +
                        ". Restore incomplete: " + (incomplete ? "true" : "false"));
    }
    // Recorded before the journal is written, so RESTORE.json includes the folder just moved. The
    // file is replaced with the full list each time: after the second move it holds both entries.
    moved.push_back({source.string(), destination.string()});
    const std::string journal = backup_journal_text(moved);
    if (auto written = storage::replace_file_durably(migration / "RESTORE.json", core::byte_span(journal),
                                                     "RESTORE.json", random, kept);
        !written) {
      // Nothing is moved back here; the folders stay in the migration folder, whose path the
      // message gives.
      return core::fail("Backup is safe at " + migration.string() + ", but journal write failed: " + written.error());
    }
  }
  return moved;
}

}  // namespace velmora::rhino
