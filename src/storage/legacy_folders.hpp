#pragma once
// The folder list of the legacy JSON library, davore_folders.json in the
// application-data directory, guarded against being emptied by mistake:
//   - an empty save is refused (set aside in a blocked-save file) while a
//     live folder list exists anywhere, unless the caller confirms it;
//   - a confirmed empty save leaves the marker davore_folders.empty_confirmed.txt,
//     which outranks the folder file on load while it is not older;
//   - a folder file that is missing or holds no live folder is rebuilt on
//     load from the backups below json_backups and canvas_schema_backups and
//     from the library database.
// Every load that returns folders and every save of an array is mirrored
// into the asset library's library "default" (FolderRepository).
#include <filesystem>
#include <string_view>

#include "platform/kept_from_children.hpp"
#include "core/clock.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"
#include "storage/folder_repository.hpp"

namespace velmora::storage {

inline constexpr std::string_view kLegacyFoldersFile = "davore_folders.json";
inline constexpr std::string_view kEmptyConfirmedMarkerFile = "davore_folders.empty_confirmed.txt";
inline constexpr std::string_view kBlockedSavePrefix = "davore_folders.empty-save-blocked.";
inline constexpr std::string_view kJsonBackupsFolder = "json_backups";
inline constexpr std::string_view kCanvasSchemaBackupsFolder = "canvas_schema_backups";
inline constexpr std::string_view kDefaultLibraryId = "default";

std::filesystem::path folders_empty_confirmed_marker(const std::filesystem::path& app_data_dir);

// The folder list: empty at once while the marker confirms an empty list;
// otherwise the live folders of davore_folders.json (file order), or, when
// it has none, the merged backups and database folders, which are then
// written to davore_folders.json. `repository` may be null (no mirroring,
// no database folders). Fails on a read error of a folder file, a backup
// folder that cannot be listed, or a failed write of the rebuilt list.
core::Result<core::Json> load_folders(const std::filesystem::path& app_data_dir, const platform::KeptFromChildren& kept,
                                      FolderRepository* repository, const core::Clock& clock = core::system_clock());

// Saves `folders` (any JSON value). With live folders: deletes the marker
// and writes the list. Without any and without `allow_empty`: refused when a
// live folder list exists in davore_folders.json, the backups or earlier
// blocked-save files; the payload then goes to a new blocked-save file
// ("davore_folders.empty-save-blocked.<ms>.json") and nothing else changes.
// Otherwise the marker is written, then the list. An array that was written
// is mirrored into the repository, whose failure fails the save.
core::Result<void> save_folders(const std::filesystem::path& app_data_dir, const platform::KeptFromChildren& kept,
                                const core::Json& folders, bool allow_empty, FolderRepository* repository,
                                const core::Clock& clock = core::system_clock());

}  // namespace velmora::storage
