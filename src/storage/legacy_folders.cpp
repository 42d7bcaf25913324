/*
 * Loads and saves the JSON folder list so that an empty list does not silently replace a live one.
 * A load tries the confirmation marker, then the folder file, then a merge of backups and database
 * folders, which it writes back. A save first counts live folders; with none, and without the
 * caller's consent, it searches the same folder for lists worth protecting before it writes. The
 * repository is a second copy: its failure is ignored on load but reported on save.
 */
#include "storage/legacy_folders.hpp"

#include <fcntl.h>

#include <system_error>

#include "core/json/write.hpp"
#include "core/result.hpp"
#include "platform/durable_files.hpp"
#include "platform/os_error.hpp"
#include "storage/atomic_write.hpp"
#include "core/clock.hpp"
#include "storage/file_io.hpp"
#include "storage/folder_candidates.hpp"
#include "storage/local_paths.hpp"

namespace velmora::storage {
namespace {

constexpr std::string_view kBlockedSaveSuffix = ".json";

// The marker confirms an empty list while it is a file not older than the folder file.
bool empty_list_confirmed(const std::filesystem::path& folder_file, const std::filesystem::path& marker) {
  // A symbolic link does not count as a marker. Equal times confirm: marker 2000 against folder
  // file 2000 does, against 2001 does not. A missing folder file leaves nothing to outrank the
  // marker, so the list is confirmed too; a marker whose time cannot be read counts as 0.
  if (!is_plain_regular_file(marker)) return false;
  const std::uint64_t marker_time = modified_unix_millis(marker).value_or(0);
  const auto folder_time = modified_unix_millis(folder_file);
  return !folder_time || marker_time >= *folder_time;
}

// Appends to `out` and stops at the first folder that fails, so after an error `out` may be
// incomplete and must not be used; both callers return the error instead.
core::Result<void> collect_backups(const std::filesystem::path& app_data_dir, const platform::KeptFromChildren& kept,
                                   std::vector<FolderCandidate>& out) {
  if (auto found = collect_folder_candidates(app_data_dir / kJsonBackupsFolder, kept, out); !found) return found;
  return collect_folder_candidates(app_data_dir / kCanvasSchemaBackupsFolder, kept, out);
}

bool is_blocked_save_name(const std::string& name) {
  // The text between prefix and suffix is not checked, so a renamed blocked save still counts as
  // long as both ends are kept.
  return name.size() > kBlockedSavePrefix.size() && name.starts_with(kBlockedSavePrefix) &&
         name.ends_with(kBlockedSaveSuffix);
}

core::Result<void> collect_blocked_saves(const std::filesystem::path& app_data_dir,
                                         const platform::KeptFromChildren& kept, std::vector<FolderCandidate>& out) {
  std::error_code error;
  std::filesystem::directory_iterator entries(app_data_dir, error);
  if (error) return core::fail(platform::os_error_text(error));
  for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    if (error) return core::fail(platform::os_error_text(error));
    const auto& path = entries->path();
    if (!is_blocked_save_name(path.filename().native()) || !is_plain_regular_file(path)) continue;
    auto candidate = read_folder_candidate_file(path, kept);
    VELMORA_TRY(candidate);
    if (*candidate) out.push_back(std::move(**candidate));
  }
  // A failed increment moves the iterator to the end, which stops the loop before its own check
  // can run. Without this test a half-read directory would pass for a complete one, and an empty
  // save could then be let through.
  if (error) return core::fail(platform::os_error_text(error));
  return {};
}

// True when a live folder list exists anywhere an empty save could wipe.
core::Result<bool> live_folders_exist_elsewhere(const std::filesystem::path& app_data_dir,
                                                const platform::KeptFromChildren& kept) {
  // One hit is enough, so the backups are read only when the folder file has no live folder. A
  // read error is returned as a failure, never as "false": the save then stops instead of treating
  // an unread list as absent.
  auto current = read_folder_candidate_file(app_data_dir / kLegacyFoldersFile, kept);
  VELMORA_TRY(current);
  if (*current) return true;
  std::vector<FolderCandidate> found;
  VELMORA_TRY(collect_backups(app_data_dir, kept, found));
  VELMORA_TRY(collect_blocked_saves(app_data_dir, kept, found));
  return !found.empty();
}

void write_marker(const std::filesystem::path& marker, const core::Clock& clock) {
  platform::UniqueFd fd(::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  // The time written here is only content; empty_list_confirmed goes by the file's modification
  // time. A failed write is ignored.
  if (fd) (void)platform::write_all(fd.get(), std::to_string(core::stored_unix_millis(clock)));
}

void mirror_ignoring_outcome(FolderRepository* repository, const core::Json& folders) {
  if (repository) (void)repository->replace_folders(kDefaultLibraryId, folders);
}

}  // namespace

std::filesystem::path folders_empty_confirmed_marker(const std::filesystem::path& app_data_dir) {
  return app_data_dir / kEmptyConfirmedMarkerFile;
}

core::Result<core::Json> load_folders(const std::filesystem::path& app_data_dir, const platform::KeptFromChildren& kept,
                                      FolderRepository* repository, const core::Clock& clock) {
  const auto folder_file = app_data_dir / kLegacyFoldersFile;
  const auto marker = folders_empty_confirmed_marker(app_data_dir);
  // This must come before the other sources: a confirmed empty list would otherwise be refilled
  // from the backups.
  if (empty_list_confirmed(folder_file, marker)) return core::Json::array();

  auto current = read_folder_candidate_file(folder_file, kept);
  VELMORA_TRY(current);
  if (*current) {
    // The mirror has to read the list before the return moves it out. The marker goes because a
    // live list contradicts it.
    mirror_ignoring_outcome(repository, (*current)->folders);
    remove_quietly(marker);
    return std::move((*current)->folders);
  }

  std::vector<FolderCandidate> candidates;
  VELMORA_TRY(collect_backups(app_data_dir, kept, candidates));
  if (repository && repository->sqlite_library_active()) {
    // A database that cannot be listed is passed over, so the backups alone can still rebuild the
    // list. Its folders have no file to date them and are stamped with the present time; `live` is
    // counted before the list is moved.
    if (auto listed = repository->list_folders(kDefaultLibraryId)) {
      if (const auto live = count_live_folders(*listed); live > 0) {
        candidates.push_back(FolderCandidate{std::move(*listed), live, core::stored_unix_millis(clock)});
      }
    }
  }
  // Nothing is written here, neither file nor marker, so the next load searches again.
  if (candidates.empty()) return core::Json::array();

  sort_folder_candidates(candidates);
  core::Json merged = merge_folder_candidates(candidates);
  // The file is written first: if that fails, the repository and the marker are still as they
  // were.
  VELMORA_TRY(write_json_atomically(folder_file, merged, kept, clock));
  mirror_ignoring_outcome(repository, merged);
  remove_quietly(marker);
  return merged;
}

core::Result<void> save_folders(const std::filesystem::path& app_data_dir, const platform::KeptFromChildren& kept,
                                const core::Json& folders, bool allow_empty, FolderRepository* repository,
                                const core::Clock& clock) {
  const auto folder_file = app_data_dir / kLegacyFoldersFile;
  const auto marker = folders_empty_confirmed_marker(app_data_dir);
  if (count_live_folders(folders) > 0) {
    // Dropped before the list is written, so that equal times in empty_list_confirmed cannot hide
    // the new list.
    remove_quietly(marker);
  } else {
    if (!allow_empty) {
      auto refuse = live_folders_exist_elsewhere(app_data_dir, kept);
      VELMORA_TRY(refuse);
      if (*refuse) {
        // The refused payload is kept for inspection; losing it loses nothing stored.
        const auto blocked = app_data_dir / (std::string(kBlockedSavePrefix) +
                                             std::to_string(core::stored_unix_millis(clock)) + std::string(kBlockedSaveSuffix));
        (void)write_json_atomically(blocked, folders, kept, clock);
        // A refusal is returned as success, so the caller cannot tell it from a save; loading
        // again shows the list that was kept.
        return {};
      }
    }
    write_marker(marker, clock);
  }
  if (auto written = write_json_atomically(folder_file, folders, kept, clock); !written) return written;
  // Comes after the file was replaced, so a failure reported here means the file already holds the
  // new list while the repository may not. A value that is not an array is stored in the file but
  // not mirrored.
  if (folders.is_array() && repository) return repository->replace_folders(kDefaultLibraryId, folders);
  return {};
}

}  // namespace velmora::storage
