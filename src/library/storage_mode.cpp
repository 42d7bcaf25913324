/*
 * Chooses the asset store from the mode file and the presence of the database, and opens it. The
 * folder helpers open a repository for a single operation and drop it on return, so no connection
 * outlives a call.
 */
#include "library/storage_mode.hpp"

#include <system_error>

#include "core/bytes.hpp"
#include "core/result.hpp"
#include "core/text.hpp"
#include "library/json_asset_repository.hpp"
#include "library/library_database.hpp"
#include "library/sqlite_asset_repository.hpp"
#include "platform/os_error.hpp"
#include "storage/atomic_write.hpp"
#include "storage/file_io.hpp"

namespace velmora::library {

// A missing or unreadable file yields no text and so counts as not forced.
bool is_json_mode_forced(const LibraryEnv& env) {
  auto text = storage::read_file_bytes(env.file(kStorageModeFileName), env.kept);
  return text && core::equals_ignore_ascii_case(core::trim_unicode(*text), "json");
}

core::Result<void> set_json_mode_forced(const LibraryEnv& env, bool forced) {
  const std::filesystem::path file = env.file(kStorageModeFileName);
  if (forced)
    return storage::replace_file_durably(file, core::byte_span("json"), "storage mode path has no parent",
                                         env.random_source(), env.kept);
  // With an error_code, remove returns false for an absent file without setting an error, so
  // switching the mode off twice succeeds both times.
  std::error_code error;
  std::filesystem::remove(file, error);
  if (error) return core::fail(platform::os_error_text(error));
  return {};
}

bool sqlite_library_active(const LibraryEnv& env) { return library_db_exists(env) && !is_json_mode_forced(env); }

core::Result<std::unique_ptr<AssetRepository>> open_asset_repository(const LibraryEnv& env) {
  // Has to stay the exact opposite of sqlite_library_active, or a caller that asks there first
  // would be served by the other store.
  if (!library_db_exists(env) || is_json_mode_forced(env)) {
    return std::unique_ptr<AssetRepository>(std::make_unique<JsonAssetRepository>(env));
  }
  auto db = open_library_db(env);
  VELMORA_TRY(db);
  // The connection moves into the repository and lives as long as it does.
  return std::unique_ptr<AssetRepository>(std::make_unique<SqliteAssetRepository>(env, std::move(*db)));
}

core::Result<JsonList> list_folders_via_repository(const LibraryEnv& env, const std::optional<std::string>& library_id) {
  auto repository = open_asset_repository(env);
  VELMORA_TRY(repository);
  return (*repository)->list_folders(library_id);
}

core::Result<JsonList> replace_folders_via_repository(const LibraryEnv& env,
                                                      const std::optional<std::string>& library_id,
                                                      const JsonList& folders) {
  auto repository = open_asset_repository(env);
  VELMORA_TRY(repository);
  return (*repository)->replace_folders(library_id, folders);
}

}  // namespace velmora::library
