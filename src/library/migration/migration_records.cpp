/*
 * Keeps the `migrations` rows that say which library steps are done, and turns them into the
 * status the commands return. Writes go through one upsert keyed by id, so a repeated step
 * overwrites its earlier row, and a step counts as done only while that row says "success". The
 * status combines the recorded run with the forced-mode flag and the presence of the database, and
 * opens a connection of its own. The asset and folder counts and the backup of the legacy files
 * stand apart from it.
 */
#include "library/migration/migration_records.hpp"

#include "core/result.hpp"
#include "library/file_ops.hpp"
#include "library/item_fields.hpp"
#include "library/library_database.hpp"
#include "library/startup_migrations.hpp"
#include "library/storage_mode.hpp"
#include "storage/file_io.hpp"
#include "storage/file_names.hpp"

namespace velmora::library::migration {

// Callers must fill the whole row: on a conflict, a field left at its default replaces the stored
// value. A row that failed with an error text and is then written as "success" without one loses
// the old text.
core::Result<void> upsert_migration_progress(const sqlite::Connection& db, const MigrationProgress& row) {
  auto written = db.run(
      "INSERT INTO migrations (id, version, name, status, started_at, finished_at, error, total_count, "
      "processed_count, success_count, failed_count, current_file) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12) ON CONFLICT(id) DO UPDATE SET "
      "version = excluded.version, name = excluded.name, status = excluded.status, "
      "started_at = excluded.started_at, finished_at = excluded.finished_at, error = excluded.error, "
      "total_count = excluded.total_count, processed_count = excluded.processed_count, "
      "success_count = excluded.success_count, failed_count = excluded.failed_count, "
      "current_file = excluded.current_file",
      row.id, row.version, row.name, row.status, row.started_at, row.finished_at, row.error, row.total, row.processed,
      row.success, row.failed, row.current_file);
  VELMORA_TRY(written);
  return {};
}

core::Result<bool> migration_succeeded(const sqlite::Connection& db, std::string_view id) {
  // EXISTS yields one row holding 0 or 1 even when the id is absent, so a step that was never
  // recorded reads as false and not as an error.
  auto done =
      db.query_value<std::int64_t>("SELECT EXISTS(SELECT 1 FROM migrations WHERE id = ?1 AND status = 'success')", id);
  VELMORA_TRY(done);
  return *done != 0;
}

core::Result<std::int64_t> count_live_library_assets(const sqlite::Connection& db) {
  return db.query_value<std::int64_t>("SELECT COUNT(*) FROM assets WHERE library_id = ?1 AND deleted_at IS NULL",
                                      kDefaultLibraryId);
}

core::Result<std::int64_t> count_library_folders(const sqlite::Connection& db) {
  return db.query_value<std::int64_t>("SELECT COUNT(*) FROM folders WHERE library_id = ?1", kDefaultLibraryId);
}

// The first failed copy ends the backup with its error; copies made before it stay in the new
// folder.
core::Result<void> backup_legacy_json_files(const LibraryEnv& env) {
  const std::filesystem::path dir =
      env.file(kJsonBackupsDir) / ("migration_" + std::to_string(env.now_millis()));
  if (auto made = storage::create_folders(dir, env.kept); !made) return made;
  for (std::string_view name : {kLegacyItemsFileName, kLegacyFoldersFileName, kLegacyCanvasFileName}) {
    const std::filesystem::path source = env.file(name);
    if (!path_exists(source)) continue;
    if (auto copied = copy_file_over(source, dir / name); !copied) return copied;
  }
  return {};
}

namespace {

// `status` with the fields of the run's `migrations` row.
core::Result<MigrationStatus> with_recorded_run(MigrationStatus status, const sqlite::Row& row) {
  // Reads by position, so the order must match the SELECT in build_migration_status: status, four
  // counters, current file, error, start and finish time. NULL is accepted in each of them.
  auto text = row.optional_text(0);
  VELMORA_TRY(text);
  status.status = std::string(text->value_or(""));
  // The pointers follow the column order: entry 0 takes column 1, entry 3 takes column 4. They
  // point into the by-value parameter, which is returned at the end.
  std::int64_t* counts[] = {&status.total_count, &status.processed_count, &status.success_count, &status.failed_count};
  for (int i = 0; i < 4; ++i) {
    auto count = row.optional_integer(1 + i);
    VELMORA_TRY(count);
    *counts[i] = count->value_or(0);
  }
  auto current_file = row.optional_text(5);
  VELMORA_TRY(current_file);
  if (*current_file) status.current_file = std::string(**current_file);
  auto error = row.optional_text(6);
  VELMORA_TRY(error);
  if (*error) status.error = std::string(**error);
  auto started = row.optional_integer(7);
  VELMORA_TRY(started);
  status.started_at = *started;
  auto finished = row.optional_integer(8);
  VELMORA_TRY(finished);
  status.finished_at = *finished;
  return status;
}

}  // namespace

core::Result<MigrationStatus> build_migration_status(const LibraryEnv& env) {
  MigrationStatus status;
  status.database_path = storage::display_path_string(library_db_path(env));
  status.database_exists = library_db_exists(env);
  status.json_mode_forced = is_json_mode_forced(env);
  // Both conditions are needed for "sqlite". With a database present and JSON mode forced, the
  // mode is "json", yet the status and counters below still come from the recorded run.
  status.mode = status.database_exists && !status.json_mode_forced ? "sqlite" : "json";
  if (!status.database_exists) {
    status.status = "not_started";
    return status;
  }
  auto db = open_library_db(env);
  VELMORA_TRY(db);
  VELMORA_TRY(ensure_migration_progress_columns(*db));
  // The reconciliation row, when there is one, is the later word on the run.
  auto stmt = db->prepare(
      "SELECT status, total_count, processed_count, success_count, failed_count, current_file, error, started_at, "
      "finished_at FROM migrations WHERE id IN (?1, ?2) ORDER BY CASE WHEN id = ?2 THEN 0 ELSE 1 END LIMIT 1");
  VELMORA_TRY(stmt);
  // The order of the two ids matters: the CASE ranks ?2 first, so swapping them would report the
  // first migration even when a reconciliation row exists.
  VELMORA_TRY(stmt->bind_all(kJsonToSqliteId, kLateReconcileId));
  // The lambda passes a copy, so `status` keeps its path and mode fields for the answer below when
  // no row is found.
  auto recorded = stmt->first_row([&status](const sqlite::Row& row) { return with_recorded_run(status, row); });
  VELMORA_TRY(recorded);
  // The database exists but neither run has been recorded in it.
  if (!*recorded) {
    status.status = "schema_ready";
    return status;
  }
  return std::move(**recorded);
}

}  // namespace velmora::library::migration
