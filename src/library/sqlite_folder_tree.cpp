// The folder operations of SqliteAssetRepository: listing, replacing the
// whole tree with the front end's list, and moving folders under a parent.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/text.hpp"
#include "core/result.hpp"
#include "library/asset_rows.hpp"
#include "library/folder_rows.hpp"
#include "library/item_fields.hpp"
#include "library/sqlite_asset_repository.hpp"
#include "sqlite/transaction.hpp"

namespace velmora::library {

namespace {

// A parent from `parentId` when the key is present (null or unusable values
// mean none), else from `parent_id`: trimmed, blank or "all" means none.
std::optional<std::string> sent_parent(const core::Json& folder) {
  // Presence of the key decides, not its usefulness: {"parentId": null, "parent_id": "a"} gives no
  // parent, because the camel key is there and parent_id is never read.
  const char* key = core::json_find(folder, "parentId") ? "parentId" : "parent_id";
  const core::Json* value = core::json_find(folder, key);
  if (!value || !value->is_string()) return std::nullopt;
  return normalize_optional_folder_id(value->get<std::string>());
}

// An integer time from `camel` when present (anything else gives `now`),
// else from `snake` by the same rule, else `now`.
std::int64_t sent_time(const core::Json& folder, std::string_view camel, std::string_view snake, std::int64_t now) {
  const std::string_view key = core::json_find(folder, camel) ? camel : snake;
  return integer_field(folder, key).value_or(now);
}

// Upserts one entry of the sent list, its index becoming the sort order. An entry without a usable
// id or name is skipped as a success and leaves a gap: for a good, a bad and a good entry the
// stored orders are 0 and 2. A skipped id does not reach `kept`, so a live row of that id in this
// library is soft-deleted afterwards.
core::Result<void> write_replaced_folder(const sqlite::Connection& db, const core::Json& entry, std::int64_t position,
                                         const std::string& library_id, std::int64_t now,
                                         std::vector<std::string>& kept) {
  auto id = trimmed_string_field(entry, "id");
  auto name = trimmed_string_field(entry, "name");
  if (!id || !name) return {};
  const std::optional<std::string> parent = sent_parent(entry);
  const std::int64_t created_at = sent_time(entry, "createdAt", "created_at", now);
  const std::int64_t updated_at = sent_time(entry, "updatedAt", "updated_at", now);
  // Starts from a copy so that keys unknown here survive in metadata_json; the fields set below
  // are then made to agree with the row's columns.
  core::Json metadata = entry;
  metadata["id"] = *id;
  metadata["libraryId"] = library_id;
  metadata["name"] = *name;
  metadata["sortOrder"] = position;
  metadata["updatedAt"] = updated_at;
  if (parent) {
    metadata["parentId"] = *parent;
  } else {
    // The copied entry may still carry a null, blank or "all" parentId, which would contradict the
    // NULL parent_id column.
    metadata.erase("parentId");
  }
  // A sent folder is live again even if it was deleted before, so both spellings go from the
  // metadata just as the upsert clears the column.
  metadata.erase("deletedAt");
  metadata.erase("deleted_at");
  kept.push_back(*id);
  // On an existing id the stored creation time wins: stored 100 and sent 200 stays 100, and the
  // sent time is used only where the column is NULL. The conflict is on id alone, so a row held by
  // another library moves to this one. If an id is sent twice, the later entry overwrites the
  // earlier.
  auto written = db.run(
      "INSERT INTO folders (id, library_id, parent_id, name, sort_order, created_at, updated_at, deleted_at, "
      "metadata_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, NULL, ?8) ON CONFLICT(id) DO UPDATE SET "
      "library_id = excluded.library_id, parent_id = excluded.parent_id, name = excluded.name, "
      "sort_order = excluded.sort_order, created_at = COALESCE(folders.created_at, excluded.created_at), "
      "updated_at = excluded.updated_at, deleted_at = NULL, metadata_json = excluded.metadata_json",
      *id, library_id, parent, *name, position, created_at, updated_at, metadata_text(metadata));
  VELMORA_TRY(written);
  return {};
}

// Soft-deletes the library's live folders that are not in `kept`. The kept
// ids go through a temporary table when they would not fit one statement.
core::Result<void> delete_other_folders(const sqlite::Connection& db, const std::string& library_id,
                                        const std::vector<std::string>& kept, std::int64_t now) {
  // Reached for an empty list and also when no entry was usable: every live folder of the library
  // is then soft-deleted.
  if (kept.empty()) {
    auto deleted = db.run(
        "UPDATE folders SET deleted_at = ?2, updated_at = ?2 WHERE library_id = ?1 AND deleted_at IS NULL",
        library_id, now);
    VELMORA_TRY(deleted);
    return {};
  }
  // The 3 stands for the two times and the library id. With a limit of 999 parameters, 996 kept
  // ids still fit this statement and 997 take the temporary table.
  if (kept.size() + 3 <= static_cast<std::size_t>(db.max_parameters())) {
    const std::string sql =
        "UPDATE folders SET deleted_at = ?, updated_at = ? WHERE library_id = ? AND deleted_at IS NULL "
        "AND id NOT IN (" + sqlite::placeholder_list(kept.size()) + ")";
    // Plain ? parameters are numbered from left to right, so the values must keep the statement's
    // order: times, library, then ids.
    std::vector<sqlite::Value> values = {now, now, library_id};
    values.insert(values.end(), kept.begin(), kept.end());
    auto stmt = db.prepare(sql);
    VELMORA_TRY(stmt);
    VELMORA_TRY(stmt->bind_values(values));
    VELMORA_TRY(stmt->execute());
    return {};
  }
  // A temporary table belongs to the connection, so one may already exist; creating it only if
  // missing and then emptying it gives a clean start either way.
  if (auto made = db.execute_script("CREATE TEMP TABLE IF NOT EXISTS kept_folder_ids (id TEXT PRIMARY KEY); "
                                    "DELETE FROM kept_folder_ids;");
      !made)
    return made;
  // `kept` may hold an id twice; OR IGNORE lets the primary key drop the repeat instead of
  // failing.
  auto insert = db.prepare("INSERT OR IGNORE INTO kept_folder_ids (id) VALUES (?1)");
  VELMORA_TRY(insert);
  // One prepared statement serves all ids. SQLite takes new bindings only on a statement that has
  // been reset, hence the reset that ends each pass.
  for (const std::string& id : kept) {
    VELMORA_TRY(insert->bind_all(id));
    VELMORA_TRY(insert->execute());
    (void)insert->reset();
  }
  auto deleted = db.run(
      "UPDATE folders SET deleted_at = ?2, updated_at = ?2 WHERE library_id = ?1 AND deleted_at IS NULL "
      "AND id NOT IN (SELECT id FROM kept_folder_ids)",
      library_id, now);
  VELMORA_TRY(deleted);
  return db.execute_script("DROP TABLE kept_folder_ids");
}

// The pointers lead into the record vector given to plan_move, which must outlive the plan and
// stay unchanged. They keep the order of the requested ids.
struct MovePlan {
  std::vector<const FolderRecord*> moved;
  std::int64_t first_sort_order = 0;
};

// Makes every check before the caller writes anything, and itself only reads the records. Unknown
// and deleted folders get different errors.
core::Result<MovePlan> plan_move(const std::vector<FolderRecord>& records, const std::vector<std::string>& moved_ids,
                                 const std::optional<std::string>& target, const MoveFoldersOptions& options) {
  std::unordered_map<std::string, const FolderRecord*> by_id;
  for (const FolderRecord& record : records) by_id[record.id] = &record;
  MovePlan plan;
  for (const std::string& id : moved_ids) {
    const auto found = by_id.find(id);
    if (found == by_id.end()) return core::fail("folder not found: " + id);
    if (found->second->deleted_at) return core::fail("folder has been deleted: " + found->second->name);
    plan.moved.push_back(found->second);
  }
  const std::unordered_set<std::string> moved_set(moved_ids.begin(), moved_ids.end());
  if (target) {
    if (moved_set.contains(*target)) return core::fail("cannot move a folder into itself");
    const auto found = by_id.find(*target);
    if (found == by_id.end()) return core::fail("target folder not found");
    if (found->second->deleted_at) return core::fail("target folder has been deleted");
    // Walks up from the target; meeting a moved folder there would close a loop. With C inside B
    // inside A, moving A under C climbs from C to B to A and is refused.
    std::unordered_map<std::string, std::optional<std::string>> parents;
    for (const FolderRecord& record : records) parents[record.id] = record.parent_id;
    for (const std::string& id : moved_ids) {
      if (parent_chain_reaches(parents, *target, id)) return core::fail("cannot move a folder into its own descendant");
    }
  }
  // An explicit sort order wins over an insert position; with neither, the folders go after the
  // last sibling.
  if (options.sort_order) {
    plan.first_sort_order = *options.sort_order;
  } else if (options.insert_position) {
    plan.first_sort_order = *options.insert_position;
  } else {
    std::optional<std::int64_t> highest;
    for (const FolderRecord& record : records) {
      // Siblings are live folders already under the target and not being moved. An empty target
      // equals an empty parent, so the top level works the same way. With siblings at 0 and 4 and
      // a moved folder at 7, the result is 5.
      if (record.deleted_at || moved_set.contains(record.id) || record.parent_id != target) continue;
      highest = std::max(highest.value_or(record.sort_order), record.sort_order);
    }
    plan.first_sort_order = highest ? *highest + 1 : 0;
  }
  // Covers all three sources: a requested -2 becomes 0.
  plan.first_sort_order = std::max<std::int64_t>(0, plan.first_sort_order);
  return plan;
}

}  // namespace

core::Result<JsonList> SqliteAssetRepository::list_folders(const std::optional<std::string>& library_id) {
  return list_live_folder_objects(db_, library_id_or_default(library_id));
}

core::Result<JsonList> SqliteAssetRepository::replace_folders(const std::optional<std::string>& library_id,
                                                              const JsonList& folders) {
  const std::string library = library_id_or_default(library_id);
  VELMORA_TRY(ensure_folders_deleted_at_column(db_));
  const std::int64_t now = env_.now_millis();
  auto transaction = sqlite::Transaction::begin(db_, sqlite::TransactionKind::Immediate);
  VELMORA_TRY(transaction);
  std::vector<std::string> kept;
  for (std::size_t position = 0; position < folders.size(); ++position) {
    if (auto written = write_replaced_folder(db_, folders[position], static_cast<std::int64_t>(position), library, now, kept);
        !written)
      return core::fail(std::move(written.error()));
  }
  // Has to follow the loop, since `kept` is complete only then. Sharing the transaction means a
  // failure on either side commits neither.
  VELMORA_TRY(delete_other_folders(db_, library, kept, now));
  VELMORA_TRY(transaction->commit());
  // Read back from the tables, so the caller gets what was stored, without skipped entries.
  return list_live_folder_objects(db_, library);
}

core::Result<JsonList> SqliteAssetRepository::move_folders(const MoveFoldersOptions& options) {
  const std::vector<std::string> moved_ids = normalize_id_list(options.folder_ids);
  // An empty request is an error here, unlike move_assets_from_folders, which returns 0.
  if (moved_ids.empty()) return core::fail("folder_ids cannot be empty");
  VELMORA_TRY(ensure_folders_deleted_at_column(db_));
  const std::string library = library_id_or_default(options.library_id);
  const std::optional<std::string> target = normalize_optional_folder_id(options.new_parent_id);
  // The checks and the writes see the same tree: one transaction from the
  // first read on; a conflicting commit elsewhere fails this call whole.
  auto transaction = sqlite::Transaction::begin(db_, sqlite::TransactionKind::Immediate);
  VELMORA_TRY(transaction);
  // Must stay alive until the loop below ends, because the plan points into it.
  auto records = list_folder_rows(db_, library);
  VELMORA_TRY(records);
  auto plan = plan_move(*records, moved_ids, target, options);
  VELMORA_TRY(plan);
  const std::int64_t now = env_.now_millis();
  std::int64_t sort_order = plan->first_sort_order;
  for (const FolderRecord* record : plan->moved) {
    const core::Json metadata = build_folder_metadata(*record, library, target, sort_order, now);
    auto changed = db_.run(
        "UPDATE folders SET parent_id = ?2, sort_order = ?3, updated_at = ?4, metadata_json = ?5 "
        "WHERE id = ?1 AND library_id = ?6 AND deleted_at IS NULL",
        record->id, target, sort_order, now, metadata_text(metadata), library);
    VELMORA_TRY(changed);
    // Exactly one live row must match; otherwise the return comes before the commit and the
    // earlier moves are not kept.
    if (*changed != 1) return core::fail("failed to move folder: " + record->name);
    // Moved folders get consecutive orders, such as 5, 6, 7 from a first order of 5; other
    // folders' rows are not written.
    ++sort_order;
  }
  VELMORA_TRY(transaction->commit());
  return list_live_folder_objects(db_, library);
}

}  // namespace velmora::library
