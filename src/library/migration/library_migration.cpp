/*
 * Decides on each call which library work is still pending, runs it and answers with a freshly
 * built status. One short-lived connection reads the live asset count and the done flags, runs the
 * two repairs and may mark the JSON migration as done. After it closes, a database without live
 * assets goes to the full migration, to the empty-library marking or to a reconciliation whose
 * failure is returned. A library with live assets only attempts the reconciliation and logs a
 * failure. A forced JSON mode skips all of this work.
 */
#include "library/migration/library_migration.hpp"

#include <iostream>

#include "core/result.hpp"
#include "library/legacy_json.hpp"
#include "library/library_database.hpp"
#include "library/migration/json_to_sqlite.hpp"
#include "library/migration/late_repairs.hpp"
#include "library/migration/migration_records.hpp"
#include "library/startup_migrations.hpp"
#include "library/storage_mode.hpp"
#include "storage/file_io.hpp"

namespace velmora::library::migration {

namespace {

// Used for failures that are put off instead of returned: the caller carries on, and this line on
// the error stream is the only trace of them.
void report(std::string_view message, std::string_view error) {
  std::cerr << "[DavoreMigration] " << message << error << '\n';
}

// Builds a finished row in which total, processed and success share one count: 12 gives 12/12/12
// with 0 failed. `error` and `current_file` stay unset, so writing the row also clears what an
// earlier failed run left there. The id and name are views and must outlive the row; the callers
// pass constants.
MigrationProgress done_row(std::string_view id, std::int64_t version, std::string_view name, std::int64_t count,
                           std::int64_t started_at, std::int64_t finished_at) {
  MigrationProgress row;
  row.id = id;
  row.version = version;
  row.name = name;
  row.status = "success";
  row.total = count;
  row.processed = count;
  row.success = count;
  row.started_at = started_at;
  row.finished_at = finished_at;
  return row;
}

struct Flags {
  bool migrated = false;
  bool reconciled = false;
  bool visibility_repaired = false;
  bool sources_moved = false;
};

core::Result<Flags> read_flags(const sqlite::Connection& db) {
  Flags flags;
  // Pairs each migration id with the member it fills, so a further flag needs a line here as well
  // as a member in Flags.
  const std::pair<std::string_view, bool*> wanted[] = {{kJsonToSqliteId, &flags.migrated},
                                                       {kLateReconcileId, &flags.reconciled},
                                                       {kCanvasOnlyVisibilityId, &flags.visibility_repaired},
                                                       {kEmbeddedSourcesId, &flags.sources_moved}};
  for (const auto& [id, flag] : wanted) {
    auto done = migration_succeeded(db, id);
    VELMORA_TRY(done);
    *flag = *done;
  }
  return flags;
}

// An unreadable legacy file is logged and answered with success, but no row is written, so the
// flag stays unset and the next startup tries again. Database errors are returned and stop the
// startup work.
core::Result<void> repair_visibility(const LibraryEnv& env, const sqlite::Connection& db) {
  std::optional<std::int64_t> file_time;
  // A file time that cannot be read leaves the value empty and does not stop the repair.
  if (auto modified = storage::modified_unix_millis(legacy_items_path(env))) {
    file_time = static_cast<std::int64_t>(*modified);
  }
  auto items = read_legacy_items_file(env);
  if (!items) {
    report("canvas-only visibility repair will retry: ", items.error());
    return {};
  }
  auto hidden = repair_canvas_only_visibility(db, *items, file_time);
  VELMORA_TRY(hidden);
  const std::int64_t now = env.now_millis();
  // Written only after the repair succeeded, with the repair's own result as the count. If this
  // write fails, the flag stays unset and the repair runs again.
  return upsert_migration_progress(db, done_row(kCanvasOnlyVisibilityId, kCanvasOnlyVisibilityVersion,
                                                kCanvasOnlyVisibilityName, *hidden, now, now));
}

// Any failure of the move itself is only logged, which leaves the step pending; a failure to write
// the row is returned.
core::Result<void> move_embedded_sources(const LibraryEnv& env, const sqlite::Connection& db,
                                         const DataUrlStore& store) {
  const std::int64_t started = env.now_millis();
  auto moved = move_embedded_sources_to_files(db, store, env);
  if (!moved) {
    report("embedded asset source repair will retry: ", moved.error());
    return {};
  }
  return upsert_migration_progress(
      db, done_row(kEmbeddedSourcesId, kEmbeddedSourcesVersion, kEmbeddedSourcesName, *moved, started, env.now_millis()));
}

// A new installation (no database assets, no legacy items): both JSON
// migration rows become "success" with zero counts.
core::Result<MigrationStatus> mark_empty_library_migrated(const LibraryEnv& env) {
  auto db = open_library_db(env);
  VELMORA_TRY(db);
  VELMORA_TRY(ensure_migration_progress_columns(*db));
  const std::int64_t now = env.now_millis();
  if (auto written = upsert_migration_progress(*db, done_row(kJsonToSqliteId, kJsonToSqliteVersion, kJsonToSqliteName, 0, now, now));
      !written)
    return core::fail(std::move(written.error()));
  // Marking the reconciliation as well lets a later call that still finds no live assets skip both
  // branches and go straight to the status.
  if (auto written = upsert_migration_progress(
          *db, done_row(kLateReconcileId, kLateReconcileVersion, kLateReconcileName, 0, now, now));
      !written)
    return core::fail(std::move(written.error()));
  VELMORA_TRY(set_json_mode_forced(env, false));
  return build_migration_status(env);
}

}  // namespace

core::Result<MigrationStatus> ensure_sqlite_asset_library(const LibraryEnv& env, const DataUrlStore& store) {
  if (is_json_mode_forced(env)) return build_migration_status(env);
  std::int64_t live_assets = 0;
  Flags flags;
  {
    auto db = open_library_db(env);
    VELMORA_TRY(db);
    // The upserts below write the counter columns, so these have to exist first.
    VELMORA_TRY(ensure_migration_progress_columns(*db));
    auto counted = count_live_library_assets(*db);
    VELMORA_TRY(counted);
    live_assets = *counted;
    auto read = read_flags(*db);
    VELMORA_TRY(read);
    // Copied out of the block because the branches below need the flags after the connection has
    // closed.
    flags = *read;
    // The repairs run first, on this connection, even while the migration
    // or the reconciliation is still pending.
    if (!flags.visibility_repaired) {
      VELMORA_TRY(repair_visibility(env, *db));
    }
    if (!flags.sources_moved) {
      VELMORA_TRY(move_embedded_sources(env, *db, store));
    }
    if (live_assets > 0 && !flags.migrated) {
      // A library that already holds assets counts as migrated.
      const std::int64_t now = env.now_millis();
      if (auto written = upsert_migration_progress(
              *db, done_row(kJsonToSqliteId, kJsonToSqliteVersion, kJsonToSqliteName, live_assets, now, now));
          !written)
        return core::fail(std::move(written.error()));
    }
  }  // the connection closes before the longer work opens its own

  // Soft-deleted assets are not counted, so a library whose assets were all deleted also comes
  // here; its `migrated` flag is what prevents a second import.
  if (live_assets <= 0) {
    if (!flags.migrated) {
      auto items = read_legacy_items_file(env);
      // An unreadable file must end the call here. Taken for an empty list, it would mark the
      // migration as done and the legacy items would not be imported.
      VELMORA_TRY(items);
      if (!items->empty()) return run_json_to_sqlite_migration(env);
      return mark_empty_library_migrated(env);
    }
    if (!flags.reconciled) {
      VELMORA_TRY(reconcile_late_json_assets(env));
    }
    return build_migration_status(env);
  }
  if (!flags.reconciled) {
    if (auto reconciled = reconcile_late_json_assets(env); !reconciled)
      report("late JSON reconciliation will retry on next startup: ", reconciled.error());
  }
  VELMORA_TRY(set_json_mode_forced(env, false));
  return build_migration_status(env);
}

// Checks neither the done flags nor the forced JSON mode before it starts the run.
core::Result<MigrationStatus> migrate_json_to_sqlite(const LibraryEnv& env) { return run_json_to_sqlite_migration(env); }

core::Result<MigrationStatus> get_migration_status(const LibraryEnv& env) { return build_migration_status(env); }

// Changes only the mode flag and leaves the database as it is. While the flag is set,
// ensure_sqlite_asset_library returns before any repair or migration.
core::Result<MigrationStatus> rollback_to_json_mode(const LibraryEnv& env) {
  VELMORA_TRY(set_json_mode_forced(env, true));
  return build_migration_status(env);
}

}  // namespace velmora::library::migration
