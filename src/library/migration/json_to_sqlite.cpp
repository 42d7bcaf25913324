/*
 * Copies the legacy JSON library into SQLite and decides which storage mode the application is
 * left in. A run backs up the files, opens the database, reads the lists, marks itself running and
 * then writes library, canvas, folders, items and canvas items in that order. A failing item is
 * logged and counted while the others go on, whereas a failing folder write ends the run. Clearing
 * the forced JSON mode is the last write, so a run that stops earlier does not clear it.
 */
#include "library/migration/json_to_sqlite.hpp"

#include <optional>

#include "core/result.hpp"
#include "library/asset_rows.hpp"
#include "library/canvas_node_writer.hpp"
#include "library/default_scope_canvases.hpp"
#include "library/import_logs.hpp"
#include "library/item_fields.hpp"
#include "library/legacy_json.hpp"
#include "library/library_database.hpp"
#include "library/migration/batches.hpp"
#include "library/migration/migration_records.hpp"
#include "library/startup_migrations.hpp"
#include "library/storage_mode.hpp"
#include "sqlite/transaction.hpp"

namespace velmora::library::migration {

namespace {

MigrationProgress json_to_sqlite_row(std::string_view status, std::int64_t total, const MigrationCounts& counts,
                                     std::int64_t started_at) {
  MigrationProgress row;
  row.id = kJsonToSqliteId;
  row.version = kJsonToSqliteVersion;
  row.name = kJsonToSqliteName;
  row.status = status;
  row.total = total;
  row.processed = counts.processed;
  row.success = counts.success;
  row.failed = counts.failed;
  row.started_at = started_at;
  return row;
}

// Writes the "failed" row and returns the run's error: the message, or the
// database's text when even that row cannot be written.
core::Result<MigrationStatus> record_migration_failure(const sqlite::Connection& db, std::int64_t total,
                                                       const MigrationCounts& counts, std::int64_t started_at,
                                                       std::string message, const LibraryEnv& env) {
  MigrationProgress row = json_to_sqlite_row("failed", total, counts, started_at);
  row.finished_at = env.now_millis();
  row.error = message;
  VELMORA_TRY(upsert_migration_progress(db, row));
  return core::fail(std::move(message));
}

// Forces the JSON mode, then records the failure.
core::Result<MigrationStatus> keep_json_mode(const sqlite::Connection& db, std::int64_t total,
                                             const MigrationCounts& counts, std::int64_t started_at,
                                             std::string message, const LibraryEnv& env) {
  // The mode is set before the row is written, so a failed row write still leaves the JSON mode
  // forced.
  VELMORA_TRY(set_json_mode_forced(env, true));
  return record_migration_failure(db, total, counts, started_at, std::move(message), env);
}

}  // namespace

core::Result<void> migrate_legacy_canvas_items(const sqlite::Connection& db, const core::Json& canvas,
                                               std::int64_t now) {
  const core::Json* items = core::json_find(canvas, "items");
  // A missing "items", a value that is not an array and an empty array all count as nothing to
  // move, not as an error.
  if (!items || !items->is_array() || items->empty()) return {};
  sqlite::StatementCache statements(db);
  return write_in_batches(db, items->size(), [&](std::size_t i) -> core::Result<void> {
    const core::Json& item = (*items)[i];
    auto written =
        migrate_canvas_items_to_nodes(statements, kDefaultCanvasId, item, now, item_z_index(item).value_or(0));
    VELMORA_TRY(written);
    return {};
  });
}

core::Result<MigrationCounts> migrate_legacy_library(const sqlite::Connection& db, const JsonList& items,
                                                     const JsonList& folders, const core::Json& canvas,
                                                     const LibraryEnv& env, std::int64_t now) {
  auto library = db.run(
      "INSERT OR IGNORE INTO libraries (id, name, path, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5)",
      kDefaultLibraryId, "Default Library", "", now, now);
  VELMORA_TRY(library);
  VELMORA_TRY(insert_scope_canvas(db, {kDefaultCanvasId, kDefaultCanvasName, 0, true}, now));

  auto folders_written = write_in_batches(db, folders.size(), [&](std::size_t i) {
    return write_legacy_folder_row(db, folders[i], static_cast<std::int64_t>(i), now);
  });
  VELMORA_TRY(folders_written);

  const auto total = static_cast<std::int64_t>(items.size());
  MigrationCounts counts;
  std::optional<std::string> log_id;  // made at the run's first failed item
  const auto write_item = [&](std::size_t i) -> core::Result<void> {
    ++counts.processed;
    // Each item in a savepoint of its own: a failing item leaves none of its
    // rows behind, while the batch goes on.
    auto written = sqlite::within_savepoint(db, "migrate_item", [&] { return write_item_as_asset_row(db, items[i], now); });
    if (written) {
      ++counts.success;
      return {};
    }
    // The log id holds the run's time, and later failures share this one log. It is created inside
    // the open batch; should that batch roll back, the run ends too, so the remembered id is not
    // used again.
    if (!log_id) {
      auto made = insert_import_log(db, "migration-error-" + std::to_string(now), {kDefaultLibraryId, "migration", total, now});
      VELMORA_TRY(made);
      log_id = std::move(*made);
    }
    // processed was raised before the write, so it is the item's position counted from 1: the
    // third item is logged as 3. This row is written outside the item's savepoint and so is kept
    // when the item's own rows are undone; if it cannot be written, the whole run ends.
    if (auto logged = insert_import_error(db, *log_id, counts.processed, items[i], written.error(), env.now_millis()); !logged)
      return logged;
    ++counts.failed;
    return {};
  };
  // Runs after a batch's commit, so the counts describe committed batches: 250 items are reported
  // as 100, 200 and 250 processed.
  const auto report_progress = [&](std::size_t) {
    return upsert_migration_progress(db, json_to_sqlite_row("running", total, counts, now));
  };
  VELMORA_TRY(write_in_batches(db, items.size(), write_item, report_progress));

  // Reached even when single items failed; the caller looks at counts.failed afterwards.
  VELMORA_TRY(migrate_legacy_canvas_items(db, canvas, now));
  return counts;
}

core::Result<MigrationStatus> run_json_to_sqlite_migration(const LibraryEnv& env) {
  // Comes before the database is opened, so a failed backup ends the run with the database
  // untouched.
  VELMORA_TRY(backup_legacy_json_files(env));
  auto db = open_library_db(env);
  VELMORA_TRY(db);
  VELMORA_TRY(ensure_migration_progress_columns(*db));
  // One time serves the whole run: as started_at in the progress rows, as the time given to the
  // row writers and in the error log's id.
  const std::int64_t started = env.now_millis();
  auto items = read_legacy_items_file(env);
  VELMORA_TRY(items);
  auto folders = read_legacy_folders_file(env);
  VELMORA_TRY(folders);
  // An unreadable canvas file does not stop the move of the library.
  core::Json canvas = read_legacy_canvas_file(env).value_or(core::Json::object());
  const auto total = static_cast<std::int64_t>(items->size());

  if (auto running = upsert_migration_progress(*db, json_to_sqlite_row("running", total, {}, started)); !running)
    return core::fail(std::move(running.error()));

  auto counts = migrate_legacy_library(*db, *items, *folders, canvas, env, started);
  // An aborted run returns no counts, so the row reports 0 processed and all items failed,
  // although batches committed earlier stay in the database.
  if (!counts) return keep_json_mode(*db, total, {0, 0, total}, started, std::move(counts.error()), env);
  // One failed item is enough: with 249 of 250 imported the run still ends as failed, in JSON
  // mode.
  if (counts->failed > 0) {
    return keep_json_mode(*db, total, *counts, started,
                          "migration preserved JSON mode because " + std::to_string(counts->failed) +
                              " assets failed to import",
                          env);
  }
  auto assets = count_live_library_assets(*db);
  VELMORA_TRY(assets);
  auto stored_folders = count_library_folders(*db);
  VELMORA_TRY(stored_folders);
  const auto legacy_folders = static_cast<std::int64_t>(folders->size());
  // At least, not equal, because the tables may hold rows from before this run. With 120 imported
  // items, 150 stored assets pass and 119 do not.
  if (*assets < counts->success || *stored_folders < legacy_folders) {
    return keep_json_mode(*db, total, *counts, started,
                          "validation failed: sqlite assets " + std::to_string(*assets) + ", expected at least " +
                              std::to_string(counts->success) + "; folders " + std::to_string(*stored_folders) +
                              ", expected at least " + std::to_string(legacy_folders),
                          env);
  }

  const std::int64_t finished = env.now_millis();
  MigrationProgress done = json_to_sqlite_row("success", total, *counts, started);
  done.finished_at = finished;
  VELMORA_TRY(upsert_migration_progress(*db, done));
  // Marking the late reconciliation done keeps it from running after a
  // complete migration.
  done.id = kLateReconcileId;
  // Same counts and times as the row just written, under the other migration's identity.
  done.version = kLateReconcileVersion;
  done.name = kLateReconcileName;
  VELMORA_TRY(upsert_migration_progress(*db, done));
  VELMORA_TRY(set_json_mode_forced(env, false));
  return build_migration_status(env);
}

}  // namespace velmora::library::migration
