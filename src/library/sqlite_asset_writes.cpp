// The write operations of SqliteAssetRepository. Each does all of its work in
// one transaction; the design-memory notice goes out only after the commit.
#include <algorithm>
#include <unordered_set>

#include "core/text.hpp"
#include "core/result.hpp"
#include "library/asset_fts.hpp"
#include "library/asset_item_writes.hpp"
#include "library/asset_rows.hpp"
#include "library/canvas_node_writer.hpp"
#include "library/design_memory_sources.hpp"
#include "library/import_logs.hpp"
#include "library/item_fields.hpp"
#include "library/library_database.hpp"
#include "library/sqlite_asset_repository.hpp"
#include "sqlite/statement_cache.hpp"
#include "sqlite/transaction.hpp"

namespace velmora::library {

namespace {

core::Result<void> delete_image_source(const sqlite::Connection& db, std::string_view asset_id) {
  if (!is_bounded_source_id(asset_id)) return {};
  auto deleted = delete_design_memory_source(db, kDavoreImageKind, asset_id);
  VELMORA_TRY(deleted);
  return {};
}

// The design-memory tables a write's source hooks use. The library's schema
// step makes them, so on a file this process checked, unchanged since, they
// are there and their script (seven statements and a read) is skipped.
core::Result<void> ensure_design_memory_tables(const LibraryEnv& env, const sqlite::Connection& db) {
  auto current = is_library_schema_current(env, db);
  VELMORA_TRY(current);
  if (*current) return {};
  return ensure_design_memory_schema(db);
}

// Ids per statement of a batch delete: 500, or fewer when SQLite allows fewer
// parameters (two more are taken by the times).
std::size_t delete_chunk_size(const sqlite::Connection& db) {
  return static_cast<std::size_t>(std::clamp(db.max_parameters() - 2, 1, 500));
}

// How each item of an upsert is kept apart from the others: by nothing (an
// item that fails part-way undoes the whole pass), or by a savepoint of its
// own, which copies every page the item touches.
enum class ItemGuard { None, Savepoint };

struct UpsertOutcome {
  std::int64_t stored = 0;
  bool restored_any = false;  // a deleted design-memory source came back
};

// One pass of upsert_assets in its own transaction: the items, their index
// rows and the import log, with failed items logged. Nothing, and nothing
// kept, when an unguarded item failed after it began to write.
core::Result<std::optional<UpsertOutcome>> write_asset_batch(const LibraryEnv& env, sqlite::StatementCache& statements,
                                                             const JsonList& items, std::int64_t started,
                                                             ItemGuard guard) {
  const sqlite::Connection& db = statements.connection();
  auto transaction = sqlite::Transaction::begin(db, sqlite::TransactionKind::Immediate);
  VELMORA_TRY(transaction);
  auto log_id = insert_import_log(statements, "asset-upsert-" + std::to_string(started),
                                  {kDefaultLibraryId, "running", static_cast<std::int64_t>(items.size()), started});
  VELMORA_TRY(log_id);
  UpsertOutcome outcome;
  std::int64_t failed = 0;
  PendingAssetIndex index;
  for (const core::Json& item : items) {
    core::Result<bool> written = false;
    const auto rejected = asset_item_rejection(item);
    if (rejected) {
      written = core::fail(std::string(*rejected));  // before any write
    } else if (guard == ItemGuard::Savepoint) {
      written = upsert_asset_row(statements, item, started, &index);
    } else {
      written = write_shown_asset_item(statements, item, started, &index);
    }
    if (!written && !db.in_transaction()) {
      // SQLite ended the transaction itself (a full disk does): the pass is
      // gone, and whatever followed would commit statement by statement.
      return core::fail(std::move(written.error()));
    }
    if (!written && !rejected && guard == ItemGuard::None) {  // part of the item may be written
      VELMORA_TRY(transaction->rollback());
      return std::nullopt;
    }
    if (written) {
      ++outcome.stored;
      outcome.restored_any = outcome.restored_any || *written;
      continue;
    }
    VELMORA_TRY(insert_import_error(db, *log_id, outcome.stored + failed + 1, item, written.error(), env.now_millis()));
    ++failed;
  }
  VELMORA_TRY(index.write(statements));
  VELMORA_TRY(statements.run(
      "UPDATE import_logs SET status = ?2, success_count = ?3, failed_count = ?4, finished_at = ?5 WHERE id = ?1",
      *log_id, failed == 0 ? "success" : "partial_failed", outcome.stored, failed, env.now_millis()));
  VELMORA_TRY(transaction->commit());
  return outcome;
}

}  // namespace

core::Result<std::uint64_t> SqliteAssetRepository::upsert_assets(const JsonList& items) {
  if (items.empty()) return 0;
  VELMORA_TRY(ensure_design_memory_tables(env_, db_));
  const std::int64_t started = env_.now_millis();
  // Each item runs the same dozen statements: prepared once for the batch.
  sqlite::StatementCache statements(db_);
  auto written = write_asset_batch(env_, statements, items, started, ItemGuard::None);
  VELMORA_TRY(written);
  if (!*written) {
    written = write_asset_batch(env_, statements, items, started, ItemGuard::Savepoint);
    VELMORA_TRY(written);
  }
  if ((*written)->restored_any) notify_design_memory_source_deleted(env_, kDavoreImageKind);
  return static_cast<std::uint64_t>((*written)->stored);
}

core::Result<std::optional<core::Json>> SqliteAssetRepository::update_asset(const std::string& id,
                                                                            const AssetUpdatePatch& patch) {
  auto transaction = sqlite::Transaction::begin(db_, sqlite::TransactionKind::Immediate);
  VELMORA_TRY(transaction);
  auto updated = patch_asset_metadata(db_, id, patch, env_.now_millis());
  if (!updated) return updated;
  VELMORA_TRY(transaction->commit());
  return updated;
}

core::Result<JsonList> SqliteAssetRepository::update_assets_batch(const std::vector<AssetBatchUpdate>& updates) {
  if (updates.empty()) return JsonList{};
  auto transaction = sqlite::Transaction::begin(db_, sqlite::TransactionKind::Immediate);
  VELMORA_TRY(transaction);
  JsonList items;
  std::unordered_set<std::string_view> handled;
  for (const AssetBatchUpdate& update : updates) {
    for (const std::string& id : update.ids) {
      // The first update that names an id patches it; later ones skip it.
      if (core::trim_unicode(id).empty() || !handled.insert(id).second) continue;
      auto updated = patch_asset_metadata(db_, id, update.patch, env_.now_millis());
      VELMORA_TRY(updated);
      if (*updated) items.push_back(std::move(**updated));
    }
  }
  VELMORA_TRY(transaction->commit());
  return items;
}

core::Result<bool> SqliteAssetRepository::delete_asset(const std::string& id) {
  VELMORA_TRY(ensure_design_memory_tables(env_, db_));
  auto transaction = sqlite::Transaction::begin(db_, sqlite::TransactionKind::Immediate);
  VELMORA_TRY(transaction);
  auto image = db_.query_optional<std::int64_t>(
      "SELECT COALESCE(file_type = 'image', 0) FROM assets WHERE id = ?1 AND deleted_at IS NULL", id);
  VELMORA_TRY(image);
  const bool is_image = image->value_or(0) != 0;
  const std::int64_t now = env_.now_millis();
  auto deleted = db_.run("UPDATE assets SET deleted_at = ?2, updated_at = ?2 WHERE id = ?1 AND deleted_at IS NULL", id,
                         now);
  VELMORA_TRY(deleted);
  if (*deleted > 0) {
    VELMORA_TRY(delete_asset_fts_rows(db_, id));
    if (is_image) {
      VELMORA_TRY(delete_image_source(db_, id));
    }
  }
  VELMORA_TRY(transaction->commit());
  if (*deleted > 0 && is_image) notify_design_memory_source_deleted(env_, kDavoreImageKind);
  return *deleted > 0;
}

core::Result<std::uint64_t> SqliteAssetRepository::delete_assets_batch(const std::vector<std::string>& ids) {
  const std::vector<std::string> normalized = normalize_id_list(ids);
  if (normalized.empty()) return 0;
  VELMORA_TRY(ensure_design_memory_tables(env_, db_));
  const std::int64_t now = env_.now_millis();
  auto transaction = sqlite::Transaction::begin(db_, sqlite::TransactionKind::Immediate);
  VELMORA_TRY(transaction);
  std::int64_t total = 0;
  bool notify = false;
  const std::size_t chunk_size = delete_chunk_size(db_);
  for (std::size_t start = 0; start < normalized.size(); start += chunk_size) {
    const std::size_t count = std::min(chunk_size, normalized.size() - start);
    const std::vector<sqlite::Value> chunk(normalized.begin() + static_cast<std::ptrdiff_t>(start),
                                           normalized.begin() + static_cast<std::ptrdiff_t>(start + count));
    const std::string in_list = "(" + sqlite::placeholder_list(count) + ")";

    auto select = db_.prepare("SELECT id FROM assets WHERE deleted_at IS NULL AND file_type = 'image' AND id IN " +
                              in_list);
    VELMORA_TRY(select);
    VELMORA_TRY(select->bind_values(chunk));
    auto images = select->collect_rows([](const sqlite::Row& row) { return row.string(0); });
    VELMORA_TRY(images);

    // The index rows go first, while the rowids of the chunk's assets are
    // still found by id (every id of the chunk, deleted before or not).
    auto fts = db_.prepare("DELETE FROM asset_fts WHERE rowid IN (SELECT rowid FROM assets WHERE id IN " + in_list + ")");
    VELMORA_TRY(fts);
    VELMORA_TRY(fts->bind_values(chunk));
    VELMORA_TRY(fts->execute());

    auto update = db_.prepare("UPDATE assets SET deleted_at = ?, updated_at = ? WHERE deleted_at IS NULL AND id IN " +
                              in_list);
    VELMORA_TRY(update);
    VELMORA_TRY(update->bind_all(now, now));
    VELMORA_TRY(update->bind_values(chunk, 3));
    auto changed = update->execute();
    VELMORA_TRY(changed);
    total += *changed;

    for (const std::string& image : *images) {
      notify = true;
      VELMORA_TRY(delete_image_source(db_, image));
    }
  }
  VELMORA_TRY(transaction->commit());
  if (notify) notify_design_memory_source_deleted(env_, kDavoreImageKind);
  return static_cast<std::uint64_t>(total);
}

core::Result<std::uint64_t> SqliteAssetRepository::move_assets_from_folders(
    const std::vector<std::string>& source_folder_ids, const std::optional<std::string>& target_folder_id) {
  const std::vector<std::string> sources = normalize_id_list(source_folder_ids);
  if (sources.empty()) return 0;
  const std::optional<std::string> target = normalize_optional_folder_id(target_folder_id);
  const std::string in_list = "(" + sqlite::placeholder_list(sources.size()) + ")";
  const std::int64_t now = env_.now_millis();
  auto transaction = sqlite::Transaction::begin(db_, sqlite::TransactionKind::Immediate);
  VELMORA_TRY(transaction);
  std::vector<sqlite::Value> values;
  std::string sql;
  if (target) {
    sql = "UPDATE assets SET folder_id = ?, updated_at = ?, metadata_json = json_set(metadata_json, '$.folderId', ?, "
          "'$.updatedAt', ?) WHERE library_id = ? AND deleted_at IS NULL AND folder_id IN " +
          in_list;
    values = {*target, now, *target, now, std::string(kDefaultLibraryId)};
  } else {
    sql = "UPDATE assets SET folder_id = NULL, updated_at = ?, metadata_json = json_remove(json_set(metadata_json, "
          "'$.updatedAt', ?), '$.folderId') WHERE library_id = ? AND deleted_at IS NULL AND folder_id IN " +
          in_list;
    values = {now, now, std::string(kDefaultLibraryId)};
  }
  values.insert(values.end(), sources.begin(), sources.end());
  auto stmt = db_.prepare(sql);
  VELMORA_TRY(stmt);
  VELMORA_TRY(stmt->bind_values(values));
  auto moved = stmt->execute();
  VELMORA_TRY(moved);
  VELMORA_TRY(transaction->commit());
  return static_cast<std::uint64_t>(*moved);
}

core::Result<std::uint64_t> SqliteAssetRepository::upsert_canvas_nodes(const std::string& canvas_id,
                                                                       const JsonList& nodes) {
  if (nodes.empty()) return 0;
  const std::int64_t now = env_.now_millis();
  auto transaction = sqlite::Transaction::begin(db_, sqlite::TransactionKind::Immediate);
  VELMORA_TRY(transaction);
  sqlite::StatementCache statements(db_);
  for (const core::Json& node : nodes) {
    auto written = migrate_canvas_items_to_nodes(statements, canvas_id, node, now, item_z_index(node).value_or(0));
    VELMORA_TRY(written);
  }
  VELMORA_TRY(transaction->commit());
  return static_cast<std::uint64_t>(nodes.size());
}

}  // namespace velmora::library
