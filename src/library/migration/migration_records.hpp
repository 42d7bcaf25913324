#pragma once
// What the JSON-to-SQLite migration and its follow-up repairs share: their
// `migrations` rows with progress counters, the copy of the legacy files set
// aside before a run, the counts that validate a run, and the status the
// migration commands answer with.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "library/asset_records.hpp"
#include "library/library_env.hpp"
#include "sqlite/connection.hpp"

namespace velmora::library::migration {

inline constexpr std::string_view kJsonToSqliteId = "json-to-sqlite-v1";
inline constexpr std::int64_t kJsonToSqliteVersion = 1;
inline constexpr std::string_view kJsonToSqliteName = "JSON to SQLite migration";
inline constexpr std::string_view kLateReconcileId = "json-to-sqlite-v2-reconcile";
inline constexpr std::int64_t kLateReconcileVersion = 2;
inline constexpr std::string_view kLateReconcileName = "Late JSON asset reconciliation";
inline constexpr std::string_view kCanvasOnlyVisibilityId = "canvas-only-asset-visibility-v2";
inline constexpr std::int64_t kCanvasOnlyVisibilityVersion = 4;
inline constexpr std::string_view kCanvasOnlyVisibilityName = "Separate canvas-only references from davore assets";
inline constexpr std::string_view kEmbeddedSourcesId = "embedded-asset-sources-to-files-v1";
inline constexpr std::int64_t kEmbeddedSourcesVersion = 5;
inline constexpr std::string_view kEmbeddedSourcesName = "Move legacy embedded asset sources to files";

inline constexpr std::string_view kJsonBackupsDir = "json_backups";

// One `migrations` row with its progress; every write replaces all columns.
struct MigrationProgress {
  std::string_view id;
  std::int64_t version = 0;
  std::string_view name;
  std::string_view status;
  std::int64_t total = 0;
  std::int64_t processed = 0;
  std::int64_t success = 0;
  std::int64_t failed = 0;
  std::optional<std::string> current_file;
  std::optional<std::string> error;
  std::int64_t started_at = 0;
  std::optional<std::int64_t> finished_at;
};

core::Result<void> upsert_migration_progress(const sqlite::Connection& db, const MigrationProgress& row);

// Whether the id has a "success" row; query errors are errors here.
core::Result<bool> migration_succeeded(const sqlite::Connection& db, std::string_view id);

// Live assets of library "default".
core::Result<std::int64_t> count_live_library_assets(const sqlite::Connection& db);
// Folders of library "default", deleted ones included.
core::Result<std::int64_t> count_library_folders(const sqlite::Connection& db);

// Copies the three legacy files that exist into a new
// json_backups/migration_<ms> folder.
core::Result<void> backup_legacy_json_files(const LibraryEnv& env);

// The status the migration commands answer with; opens the database (and so
// brings its schema up to date) only when `library.db` exists.
core::Result<MigrationStatus> build_migration_status(const LibraryEnv& env);

}  // namespace velmora::library::migration
