#pragma once
// Which store serves the asset commands. The legacy JSON mode is forced while
// `library_storage_mode.txt` holds "json" (any ASCII case, white space
// around it ignored); otherwise the SQLite library is used when `library.db`
// exists. The mode is read anew on every call: a migration or a rollback
// changes the store for the next command.
#include <memory>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "library/asset_repository.hpp"
#include "library/library_env.hpp"

namespace velmora::library {

inline constexpr std::string_view kStorageModeFileName = "library_storage_mode.txt";

bool is_json_mode_forced(const LibraryEnv& env);
// Forced: the file holds exactly "json"; not forced: the file is removed
// (nothing to do when it is absent). The system's error text on failure.
core::Result<void> set_json_mode_forced(const LibraryEnv& env, bool forced);
// The database exists and the JSON mode is not forced (the file is read only
// when the database exists).
bool sqlite_library_active(const LibraryEnv& env);

// The JSON repository when the database is missing or the JSON mode is
// forced (never creates the database); otherwise the SQLite repository on a
// new connection, or the open's error text.
core::Result<std::unique_ptr<AssetRepository>> open_asset_repository(const LibraryEnv& env);

core::Result<JsonList> list_folders_via_repository(const LibraryEnv& env, const std::optional<std::string>& library_id);
core::Result<JsonList> replace_folders_via_repository(const LibraryEnv& env,
                                                      const std::optional<std::string>& library_id,
                                                      const JsonList& folders);

}  // namespace velmora::library
