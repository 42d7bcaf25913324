/*
 * Adds legacy folders and items the database does not know yet, using identity keys to recognise
 * assets stored under another id. It first reads asset ids, keys and folder ids into memory, then
 * sorts the legacy items into known, matching by key, and new. The writes follow in a fixed order:
 * folders, folder assignments, new items, and last a cleanup of references to folders that are not
 * live. Batches commit on the way, so an error leaves the earlier ones in place.
 */
#include "library/migration/legacy_reconciliation.hpp"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/result.hpp"
#include "library/asset_rows.hpp"
#include "library/item_fields.hpp"
#include "library/migration/batches.hpp"
#include "sqlite/transaction.hpp"

namespace velmora::library::migration {

namespace {

// The asset that holds an identity key, with the two facts that decide whether a matching legacy
// item may give it a folder.
struct KeyOwner {
  std::string asset_id;
  std::optional<std::string> folder_id;
  bool deleted = false;
};

struct Snapshot {
  std::unordered_set<std::string> asset_ids;
  std::unordered_map<std::string, KeyOwner> key_owners;
  std::unordered_set<std::string> folder_ids;
};

core::Result<void> read_asset_snapshot(const sqlite::Connection& db, Snapshot& snapshot) {
  // Deleted rows are read too, so a legacy item whose asset was deleted counts as known and is not
  // inserted again.
  auto stmt = db.prepare("SELECT id, file_path, hash, quick_hash, source_url, folder_id, deleted_at FROM assets");
  VELMORA_TRY(stmt);
  return stmt->for_each_row([&](const sqlite::Row& row) -> core::Result<void> {
    auto id = row.text(0);
    VELMORA_TRY(id);
    std::optional<std::string> columns[5];
    for (int i = 0; i < 5; ++i) {
      auto text = row.optional_string(1 + i);
      VELMORA_TRY(text);
      columns[i] = std::move(*text);
    }
    auto deleted_at = row.optional_integer(6);
    VELMORA_TRY(deleted_at);
    snapshot.asset_ids.emplace(*id);
    // The first row returned for a key owns it, live or deleted.
    for (std::string& key : asset_identity_keys(columns[0], columns[1], columns[2], columns[3])) {
      snapshot.key_owners.try_emplace(std::move(key), KeyOwner{std::string(*id), columns[4], deleted_at->has_value()});
    }
    return {};
  });
}

core::Result<void> read_folder_snapshot(const sqlite::Connection& db, Snapshot& snapshot) {
  // Has no filter on deleted_at: a deleted folder counts as known and is not written again.
  auto stmt = db.prepare("SELECT id FROM folders");
  VELMORA_TRY(stmt);
  return stmt->for_each_row([&](const sqlite::Row& row) -> core::Result<void> {
    auto id = row.text(0);
    VELMORA_TRY(id);
    snapshot.folder_ids.emplace(*id);
    return {};
  });
}

}  // namespace

core::Result<ReconcileCounts> reconcile_legacy_items(const sqlite::Connection& db, const JsonList& items,
                                                     const JsonList& folders, std::int64_t now) {
  Snapshot snapshot;
  VELMORA_TRY(read_asset_snapshot(db, snapshot));
  VELMORA_TRY(read_folder_snapshot(db, snapshot));

  std::vector<const core::Json*> missing_folders;
  for (const core::Json& folder : folders) {
    auto id = trimmed_string_field(folder, "id");
    if (id && !snapshot.folder_ids.contains(*id)) missing_folders.push_back(&folder);
  }
  // i is the place among the missing folders, not in the legacy list: if just the third of three
  // is missing, 0 is passed for it.
  auto folders_added = write_in_batches(db, missing_folders.size(), [&](std::size_t i) {
    return write_legacy_folder_row(db, *missing_folders[i], static_cast<std::int64_t>(i), now);
  });
  VELMORA_TRY(folders_added);

  // Reads only: which items are new, and which known assets get a folder.
  std::vector<const core::Json*> inserts;
  std::vector<std::pair<std::string, std::string>> assignments;
  std::unordered_set<std::string> assigned;
  for (const core::Json& item : items) {
    if (auto id = trimmed_string_field(item, "id"); id && snapshot.asset_ids.contains(*id)) continue;
    // The argument order must match the call in read_asset_snapshot, or the keys would not meet.
    // Of an item's keys, the first one with an owner decides.
    const std::vector<std::string> keys = asset_identity_keys(
        first_trimmed_string_field(item, {"path", "url"}), trimmed_string_field(item, "hash"),
        first_trimmed_string_field(item, {"quickHash", "fingerprint"}), first_trimmed_string_field(item, {"sourceUrl", "originalUrl"}));
    const KeyOwner* owner = nullptr;
    for (const std::string& key : keys) {
      if (const auto found = snapshot.key_owners.find(key); found != snapshot.key_owners.end()) {
        owner = &found->second;
        break;
      }
    }
    if (!owner) {
      inserts.push_back(&item);
      continue;
    }
    // A deleted asset is not revived, and an existing folder never replaced.
    if (owner->deleted || (owner->folder_id && !owner->folder_id->empty())) continue;
    auto folder_id = trimmed_string_field(item, "folderId");
    // The first item that names a folder wins: when items with "f1" and then "f2" match one asset,
    // "f1" is assigned. An item without a folderId claims nothing.
    if (folder_id && assigned.insert(owner->asset_id).second) assignments.emplace_back(owner->asset_id, *folder_id);
  }

  auto repaired = write_in_batches(db, assignments.size(), [&](std::size_t i) -> core::Result<void> {
    const auto& [asset_id, folder_id] = assignments[i];
    // The column and its copy in the JSON change together, and the WHERE clause checks again, at
    // the time of writing, that the asset is live and has no folder.
    auto updated = db.run(
        "UPDATE assets SET folder_id = ?2, updated_at = ?3, metadata_json = json_set(metadata_json, '$.folderId', ?2, "
        "'$.updatedAt', ?3) WHERE id = ?1 AND deleted_at IS NULL AND (folder_id IS NULL OR folder_id = '')",
        asset_id, folder_id, now);
    VELMORA_TRY(updated);
    return {};
  });
  VELMORA_TRY(repaired);

  ReconcileCounts counts;
  counts.processed = static_cast<std::int64_t>(items.size());
  auto inserted = write_in_batches(
      db, inserts.size(), [&](std::size_t i) { return write_item_as_asset_row(db, *inserts[i], now); },
      [&](std::size_t committed) {
        counts.inserted += static_cast<std::int64_t>(committed);
        return core::Result<void>();
      });
  VELMORA_TRY(inserted);

  // Must run last to cover the folder ids just assigned or inserted: an asset given "f9" is
  // cleared again when "f9" exists only as a deleted folder. It checks all live assets, not just
  // those touched here.
  auto cleaned = db.run(
      "UPDATE assets SET folder_id = NULL, updated_at = ?1, "
      "metadata_json = json_remove(json_set(metadata_json, '$.updatedAt', ?1), '$.folderId') "
      "WHERE deleted_at IS NULL AND folder_id IS NOT NULL AND folder_id <> '' "
      "AND NOT EXISTS (SELECT 1 FROM folders WHERE folders.id = assets.folder_id AND folders.deleted_at IS NULL)",
      now);
  VELMORA_TRY(cleaned);
  return counts;
}

}  // namespace velmora::library::migration
