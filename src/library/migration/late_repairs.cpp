/*
 * Repairs a library after its move to SQLite, in two independent parts. The first rereads the
 * legacy files, lets reconcile_legacy_items add what is absent and tracks the outcome in one
 * progress row. The second loads the legacy item ids into a temporary table and, in one
 * transaction, uses it to hide canvas-only assets and show listed ones.
 */
#include "library/migration/late_repairs.hpp"

#include "core/result.hpp"
#include "library/item_fields.hpp"
#include "library/legacy_json.hpp"
#include "library/library_database.hpp"
#include "library/migration/legacy_reconciliation.hpp"
#include "library/migration/migration_records.hpp"
#include "library/startup_migrations.hpp"
#include "sqlite/transaction.hpp"

namespace velmora::library::migration {

namespace {

MigrationProgress reconcile_row(std::string_view status, std::int64_t started_at) {
  MigrationProgress row;
  row.id = kLateReconcileId;
  row.version = kLateReconcileVersion;
  row.name = kLateReconcileName;
  row.status = status;
  row.started_at = started_at;
  return row;
}

constexpr std::string_view kNotLegacy =
    "NOT EXISTS (SELECT 1 FROM legacy_davore_asset_ids WHERE legacy_davore_asset_ids.id = assets.id)";

}  // namespace

core::Result<void> reconcile_late_json_assets(const LibraryEnv& env) {
  auto items = read_legacy_items_file(env);
  VELMORA_TRY(items);
  auto folders = read_legacy_folders_file(env);
  VELMORA_TRY(folders);
  const std::int64_t started = env.now_millis();
  auto db = open_library_db(env);
  VELMORA_TRY(db);
  if (auto columns = ensure_migration_progress_columns(*db); !columns) return columns;

  // With nothing to bring in, a success is still recorded, with zero counts and no backup made.
  if (items->empty() && folders->empty()) {
    MigrationProgress nothing = reconcile_row("success", started);
    nothing.finished_at = started;
    return upsert_migration_progress(*db, nothing);
  }
  if (auto backed_up = backup_legacy_json_files(env); !backed_up) return backed_up;
  const auto total = static_cast<std::int64_t>(items->size());
  MigrationProgress running = reconcile_row("running", started);
  running.total = total;
  if (auto written = upsert_migration_progress(*db, running); !written) return written;

  auto counts = reconcile_legacy_items(*db, *items, *folders, started);
  if (counts) {
    MigrationProgress done = reconcile_row("success", started);
    done.total = total;
    done.processed = counts->processed;
    // success counts the newly inserted items alone: 50 legacy items of which 8 were new give
    // processed 50 and success 8.
    done.success = counts->inserted;
    done.finished_at = env.now_millis();
    return upsert_migration_progress(*db, done);
  }
  MigrationProgress failed = reconcile_row("failed", started);
  failed.total = total;
  failed.failed = total;
  failed.error = counts.error();
  failed.finished_at = env.now_millis();
  if (auto written = upsert_migration_progress(*db, failed); !written) return written;
  return core::fail(std::move(counts.error()));
}

core::Result<std::int64_t> repair_canvas_only_visibility(const sqlite::Connection& db, const JsonList& items,
                                                         std::optional<std::int64_t> items_file_time) {
  auto transaction = sqlite::Transaction::begin(db);
  VELMORA_TRY(transaction);
  // A temporary table lasts as long as its connection, so the DELETE empties one that is already
  // there.
  if (auto made = db.execute_script(
          "CREATE TEMP TABLE IF NOT EXISTS legacy_davore_asset_ids (id TEXT PRIMARY KEY); "
          "DELETE FROM legacy_davore_asset_ids;");
      !made)
    return core::fail(std::move(made.error()));
  auto insert = db.prepare("INSERT OR IGNORE INTO legacy_davore_asset_ids (id) VALUES (?1)");
  VELMORA_TRY(insert);
  for (const core::Json& item : items) {
    const auto id = trimmed_string_field(item, "id");
    if (!id) continue;
    // Bind, execute, reset: SQLite refuses new bindings on a statement that has been stepped and
    // not reset.
    VELMORA_TRY(insert->bind_all(*id));
    VELMORA_TRY(insert->execute());
    (void)insert->reset();
  }

  // Text and file assets qualify in any folder, images and videos only outside one. The node's own
  // item must carry the asset's id and no sourceItemId.
  auto canvas_only = db.run(
      "UPDATE assets SET davore_visible = 0 WHERE "
      "(file_type IN ('text', 'file') OR (file_type IN ('image', 'video') AND "
      "(folder_id IS NULL OR TRIM(folder_id) = ''))) "
      "AND EXISTS (SELECT 1 FROM canvas_nodes WHERE canvas_nodes.asset_id = assets.id "
      "AND json_extract(canvas_nodes.metadata_json, '$.item.id') = assets.id "
      "AND COALESCE(json_extract(canvas_nodes.metadata_json, '$.item.sourceItemId'), '') = '') "
      "AND " + std::string(kNotLegacy));
  VELMORA_TRY(canvas_only);

  std::int64_t stale = 0;
  // With an empty legacy list no id would be exempt and the update would hide old short-id assets
  // wholesale, so it is skipped. An id such as "k3x9a0b" matches, "K3x9a0b" does not because GLOB
  // is case-sensitive, and a missing created_at counts as 0. created_at and the file time must
  // share one unit.
  if (!items.empty() && items_file_time) {
    auto hidden = db.run(
        "UPDATE assets SET davore_visible = 0 WHERE file_type IN ('text', 'file') "
        "AND (folder_id IS NULL OR TRIM(folder_id) = '') AND LENGTH(id) = 7 AND id NOT GLOB '*[^0-9a-z]*' "
        "AND COALESCE(created_at, 0) <= ?1 AND " + std::string(kNotLegacy),
        *items_file_time);
    VELMORA_TRY(hidden);
    stale = *hidden;
  }

  // Also brings back listed assets that were hidden before this run; the updates above left listed
  // ids alone.
  auto shown = db.run("UPDATE assets SET davore_visible = 1 WHERE id IN (SELECT id FROM legacy_davore_asset_ids)");
  VELMORA_TRY(shown);
  VELMORA_TRY(db.execute_script("DROP TABLE legacy_davore_asset_ids;"));
  VELMORA_TRY(transaction->commit());
  // An asset matched by both updates is counted twice, since the second one also matches rows
  // already hidden.
  return *canvas_only + stale;
}

}  // namespace velmora::library::migration
