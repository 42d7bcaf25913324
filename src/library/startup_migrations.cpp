/*
 * Repairs and backfills an open library database and uses rows of the migrations table as its
 * memory. A step looks for its success row, does its SQL work and then writes that row, so one
 * that stops early has no success row and is tried again on the next call. The canvas step
 * differs: its row only guards a marker, and its repairs follow on each call. The index rebuild is
 * the one step that opens a transaction here. The migrations table has to exist before any step is
 * called, since nothing here creates it.
 */
#include "library/startup_migrations.hpp"

#include <mutex>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "library/asset_fts.hpp"
#include "library/default_scope_canvases.hpp"
#include "library/library_env.hpp"
#include "sqlite/transaction.hpp"

namespace velmora::library {

namespace {

// Goes into the version column of each row written here. The done checks look at id and status
// only, so raising this number makes no step run again.
constexpr std::int64_t kStartupMigrationVersion = 10;

// Drops the number that a successful run returns and passes an error on, for callers that need
// only success or failure.
core::Result<void> as_void(core::Result<std::int64_t> result) {
  VELMORA_TRY(result);
  return {};
}

// Puts the prefix before an error's text and leaves success alone, so a failed commit reads like a
// failed batch.
core::Result<void> with_prefix(core::Result<void> result, std::string_view prefix) {
  if (!result) return core::fail(std::string(prefix) + result.error());
  return {};
}

// Canvas ids that nodes name but no canvas row has, in ascending order.
core::Result<std::vector<std::string>> orphan_canvas_ids(const sqlite::Connection& db) {
  // The inner IS NOT NULL matters: a single NULL in the list would make NOT IN yield NULL for each
  // unmatched id, and no orphan would be found. Soft-deleted canvases still count as present.
  auto stmt = db.prepare(
      "SELECT DISTINCT canvas_id FROM canvas_nodes WHERE canvas_id IS NOT NULL AND TRIM(canvas_id) <> '' "
      "AND canvas_id NOT IN (SELECT id FROM canvases WHERE id IS NOT NULL) ORDER BY canvas_id ASC");
  VELMORA_TRY(stmt);
  return stmt->collect_rows([](const sqlite::Row& row) { return row.string(0); });
}

// One statement sets the chosen canvas to 1 and its siblings to 0, so no reader meets a state in
// between. updated_at changes on every live canvas of the default project, not just on the chosen
// one.
core::Result<void> make_only_active(const sqlite::Connection& db, std::string_view canvas_id, std::int64_t now) {
  return as_void(db.run(
      "UPDATE canvases SET is_active = CASE WHEN id = ?1 THEN 1 ELSE 0 END, updated_at = ?2 "
      "WHERE project_id = ?3 AND deleted_at IS NULL",
      canvas_id, now, kDefaultProjectId));
}

// Ignores deleted_at, so a soft-deleted canvas exists here and repair_canvases does not insert a
// second row with its id.
core::Result<bool> canvas_exists(const sqlite::Connection& db, std::string_view id) {
  auto found = db.query_value<std::int64_t>("SELECT EXISTS(SELECT 1 FROM canvases WHERE id = ?1)", id);
  VELMORA_TRY(found);
  return *found != 0;
}

// Every write is preceded by the read that shows it is needed, so consistent
// canvases cost reads only.
core::Result<void> repair_canvases(const sqlite::Connection& db, std::int64_t now) {
  // Nodes with a NULL or blank canvas id go first, because orphan_canvas_ids skips them and they
  // would otherwise stay on no canvas.
  auto homeless = db.query_value<std::int64_t>(
      "SELECT EXISTS(SELECT 1 FROM canvas_nodes WHERE canvas_id IS NULL OR TRIM(canvas_id) = '')");
  VELMORA_TRY(homeless);
  if (*homeless != 0) {
    auto moved = db.run("UPDATE canvas_nodes SET canvas_id = ?1 WHERE canvas_id IS NULL OR TRIM(canvas_id) = ''",
                        kDefaultCanvasId);
    VELMORA_TRY(moved);
  }
  // The default canvas has to exist before orphans are looked for; otherwise the nodes just moved
  // to it would make its id an orphan.
  auto has_default = canvas_exists(db, kDefaultCanvasId);
  VELMORA_TRY(has_default);
  if (!*has_default) {
    if (auto made = insert_scope_canvas(db, {kDefaultCanvasId, kDefaultCanvasName, 0, true}, now); !made) return made;
  }
  auto orphans = orphan_canvas_ids(db);
  VELMORA_TRY(orphans);
  // Follows the ascending id order and is raised before use, so orphans a and b get positions 1
  // and 2 and the names 画布 a and 画布 b. Position 0 is the one given to a new default canvas.
  std::int64_t position = 0;
  for (const std::string& id : *orphans) {
    ++position;
    const std::string name = id == kDefaultCanvasId ? std::string(kDefaultCanvasName) : "画布 " + id;
    if (auto made = insert_scope_canvas(db, {id, name, position, false}, now); !made) return made;
  }
  // Counted after the inserts, which can change the result. With no active canvas the default one
  // is chosen, with exactly one nothing is written, and with more the one that
  // query_active_canvas_id returns is kept.
  auto active = count_active_canvases(db);
  VELMORA_TRY(active);
  if (*active == 0) return make_only_active(db, kDefaultCanvasId, now);
  if (*active == 1) return {};
  auto latest = query_active_canvas_id(db);
  VELMORA_TRY(latest);
  return make_only_active(db, *latest, now);
}

// One rebuild at a time in this process; the write transaction keeps other
// processes out. A connection that waited finds the success row and stops.
std::mutex& fts_rebuild_mutex() {
  // C++ initialises a function-local static once even when several threads arrive together, so all
  // rebuilders lock the same object.
  static std::mutex mutex;
  return mutex;
}

// Needs the caller's write transaction: the index is emptied first, and only a rollback brings the
// old entries back when a later batch fails. The start time is kept so that the success row
// repeats the started_at of the running row.
core::Result<void> rebuild_fts_batches(const sqlite::Connection& db, const core::Clock& clock) {
  const std::int64_t started = unix_millis(clock);
  if (auto recorded = record_migration(db, kAssetFtsTrigramMigration, "Build trigram asset search index", "running",
                                       started, std::nullopt);
      !recorded)
    return recorded;
  if (auto cleared = db.execute_script("DELETE FROM asset_fts"); !cleared)
    return core::fail("clear asset FTS5 index: " + cleared.error());
  // The range excludes ?1 and includes ?2, so the end of one batch can serve as the start of the
  // next without skipping or repeating a row.
  static const std::string insert_batch = asset_fts_insert_sql("assets.rowid > ?1 AND assets.rowid <= ?2 ORDER BY assets.rowid ASC");
  // Walks the assets by rowid, so gaps left by deleted rows do not matter. With rowids 1 to 1200
  // and batches of 500 the ends are 500, 1000 and 1200; the fourth lookup takes MAX over no rows,
  // gets NULL and ends the loop. Rowids that SQLite assigns by itself start at 1, so 0 lies below
  // them.
  std::int64_t cursor = 0;
  while (true) {
    auto end = db.query_value<std::optional<std::int64_t>>(
        "SELECT MAX(rowid) FROM (SELECT rowid FROM assets WHERE rowid > ?1 ORDER BY rowid ASC LIMIT ?2)", cursor,
        kFtsRebuildBatchRows);
    if (!end) return core::fail("rebuild asset FTS5 batch: " + end.error());
    if (!*end) break;
    if (auto inserted = db.run(insert_batch, cursor, **end); !inserted)
      return core::fail("rebuild asset FTS5 batch: " + inserted.error());
    cursor = **end;
  }
  return record_migration(db, kAssetFtsTrigramMigration, "Build trigram asset search index", "success", started,
                          unix_millis(clock));
}

}  // namespace

// Because a failed check leads to another run, the work behind it must bear repeating.
bool is_migration_done(const sqlite::Connection& db, std::string_view id) {
  auto done = db.query_value<std::int64_t>(
      "SELECT EXISTS(SELECT 1 FROM migrations WHERE id = ?1 AND status = 'success')", id);
  return done && *done != 0;
}

core::Result<void> record_migration(const sqlite::Connection& db, std::string_view id, std::string_view name,
                                    std::string_view status, std::int64_t started_at,
                                    std::optional<std::int64_t> finished_at) {
  // REPLACE deletes the old row and inserts a new one, so columns not listed here fall back to
  // their defaults instead of keeping old values.
  return as_void(db.run(
      "INSERT OR REPLACE INTO migrations (id, version, name, status, started_at, finished_at, error) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
      id, kStartupMigrationVersion, name, status, started_at, finished_at, nullptr));
}

core::Result<void> ensure_migration_progress_columns(const sqlite::Connection& db) {
  struct Column {
    std::string_view name;
    std::string_view type;
  };
  constexpr Column kColumns[] = {{"total_count", "INTEGER"},
                                 {"processed_count", "INTEGER"},
                                 {"success_count", "INTEGER"},
                                 {"failed_count", "INTEGER"},
                                 {"current_file", "TEXT"}};
  for (const Column& column : kColumns) {
    // SQLite's ADD COLUMN fails on a column that exists, so each one is looked up first. As the
    // check is made per column, a table that got only some of them is completed by the next call.
    auto count = db.query_value<std::int64_t>(
        "SELECT COUNT(*) FROM pragma_table_info('migrations') WHERE name = ?1", column.name);
    VELMORA_TRY(count);
    if (*count != 0) continue;
    // DDL takes no bound parameters, so name and type are joined into the text; both come from the
    // constant array above.
    if (auto added = db.execute_script("ALTER TABLE migrations ADD COLUMN " + std::string(column.name) + " " +
                                       std::string(column.type));
        !added)
      return added;
  }
  return {};
}

core::Result<void> run_canvas_schema_v2_backup(const sqlite::Connection& db, const core::Clock& clock) {
  const std::int64_t now = unix_millis(clock);
  auto done = db.query_value<std::int64_t>(
      "SELECT COUNT(*) FROM migrations WHERE id = ?1 AND status = 'success'", kCanvasSchemaV2Migration);
  // A failed lookup counts as not done, and the marker is then written again.
  if (!done || *done < 1) {
    auto nodes = db.query_value<std::int64_t>("SELECT COUNT(*) FROM canvas_nodes");
    // The count only feeds the note in the marker row, so a failed count becomes 0 instead of
    // ending the step.
    const std::int64_t observed = nodes ? *nodes : 0;
    // Bypasses record_migration, which writes NULL to the error column; here that column carries a
    // note although the status is success.
    auto recorded = db.run(
        "INSERT OR REPLACE INTO migrations (id, version, name, status, started_at, finished_at, error) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        kCanvasSchemaV2Migration, kStartupMigrationVersion, "Canvas schema v2 safety marker", "success", now, now,
        "Schema migration is non-destructive; existing canvas_nodes rows observed: " + std::to_string(observed));
    VELMORA_TRY(recorded);
  }
  // Stands outside the condition, so the repairs also run when the marker was written long ago.
  return repair_canvases(db, now);
}

// For each column the present value wins, then the general metadata key, then the eagle one. An
// asset with three NULL columns and only eagleId E7 in its metadata gets provider eagle and id E7,
// while its path stays NULL.
core::Result<void> backfill_asset_source_identity(const sqlite::Connection& db, const core::Clock& clock) {
  // A row left at running does not count as done, so an interrupted backfill starts over; values
  // it already filled in are kept.
  if (is_migration_done(db, kAssetSourceIdentityMigration)) return {};
  constexpr std::string_view kName = "Backfill external asset source identity";
  const std::int64_t started = unix_millis(clock);
  if (auto recorded = record_migration(db, kAssetSourceIdentityMigration, kName, "running", started, std::nullopt);
      !recorded)
    return recorded;
  // NULLIF(x, '') lets the empty text count as absent at every step.
  auto filled = db.execute_script(R"sql(
UPDATE assets SET
  external_provider = COALESCE(
    NULLIF(external_provider, ''),
    NULLIF(json_extract(metadata_json, '$.externalProvider'), ''),
    CASE WHEN COALESCE(json_extract(metadata_json, '$.eagleId'), '') <> '' THEN 'eagle' END),
  external_id = COALESCE(
    NULLIF(external_id, ''),
    NULLIF(json_extract(metadata_json, '$.externalId'), ''),
    NULLIF(json_extract(metadata_json, '$.eagleId'), '')),
  external_path = COALESCE(
    NULLIF(external_path, ''),
    NULLIF(json_extract(metadata_json, '$.externalPath'), ''),
    NULLIF(json_extract(metadata_json, '$.eagleSourcePath'), ''))
WHERE external_provider IS NULL OR external_id IS NULL OR external_path IS NULL
)sql");
  // Returns before the success row is written, which leaves the step open for the next call.
  if (!filled) return filled;
  return record_migration(db, kAssetSourceIdentityMigration, kName, "success", started, unix_millis(clock));
}

core::Result<void> rebuild_asset_fts_trigram(const sqlite::Connection& db, const core::Clock& clock) {
  // Runs ahead of the done check on every call, so the statement has to cope with a table that
  // already exists.
  if (auto created = db.execute_script(asset_fts_create_sql()); !created)
    return core::fail("create asset FTS5 index: " + created.error());
  // Spares the usual start the mutex and the write lock.
  if (is_migration_done(db, kAssetFtsTrigramMigration)) return {};
  // Without a guard two connections would interleave their DELETE and INSERT
  // batches and could index an asset twice. In this process the rebuilders
  // queue on a mutex (no busy time-out to run out while one rebuilds); the
  // immediate transaction holds off other processes, and a rebuild that
  // fails part-way leaves the old index instead of a partial one.
  std::lock_guard<std::mutex> one_at_a_time(fts_rebuild_mutex());
  if (is_migration_done(db, kAssetFtsTrigramMigration)) return {};
  // Immediate takes SQLite's write lock at BEGIN rather than at the first write, so the check
  // below and the rebuild see the same state.
  auto transaction = sqlite::Transaction::begin(db, sqlite::TransactionKind::Immediate);
  if (!transaction) return core::fail("rebuild asset FTS5 batch: " + transaction.error());
  // Another process may have finished between the previous check and BEGIN. With the write lock
  // held the answer can no longer change, and the commit just ends a transaction that wrote
  // nothing.
  if (is_migration_done(db, kAssetFtsTrigramMigration)) return transaction->commit();
  // Leaves without a commit, so the running row is undone together with the emptied index.
  if (auto rebuilt = rebuild_fts_batches(db, clock); !rebuilt) return rebuilt;
  return with_prefix(transaction->commit(), "rebuild asset FTS5 batch: ");
}

core::Result<void> recover_incompatible_inspiration_requests(const sqlite::Connection& db, const core::Clock& clock) {
  auto done = db.query_value<std::int64_t>(
      "SELECT COUNT(*) FROM migrations WHERE id = ?1 AND status = 'success'", kInspirationRecoveryMigration);
  if (done && *done > 0) return {};
  const std::int64_t now = unix_millis(clock);
  // Removes just the failure entry and keeps the rest of the metadata. The asset must have no AI
  // tags and an analysisVersion below 2, where an absent one counts as 0: with the matching
  // message and no tags, version 1 is cleared and version 2 is left alone.
  auto cleared = db.run(R"sql(
UPDATE assets SET metadata_json = json_remove(metadata_json, '$.inspirationAnalysisFailure')
WHERE json_type(metadata_json, '$.inspirationAnalysisFailure') IS NOT NULL
  AND COALESCE(json_extract(metadata_json, '$.inspirationAnalysisFailure.message'), '') LIKE '%异步任务请求格式无效%'
  AND COALESCE(json_array_length(json_extract(metadata_json, '$.inspirationProfile.aiTags')), 0) = 0
  AND COALESCE(json_extract(metadata_json, '$.inspirationProfile.analysisVersion'), 0) < 2
)sql");
  VELMORA_TRY(cleared);
  // ?4 fills both time columns, so start and finish are equal. The error column holds a note with
  // the number of cleared assets, not a failure.
  return as_void(db.run(
      "INSERT OR REPLACE INTO migrations (id, version, name, status, started_at, finished_at, error) "
      "VALUES (?1, ?2, ?3, 'success', ?4, ?4, ?5)",
      kInspirationRecoveryMigration, kStartupMigrationVersion,
      "Recover inspiration requests rejected by the incompatible client payload", now,
      "Cleared incompatible request failures: " + std::to_string(*cleared)));
}

}  // namespace velmora::library
