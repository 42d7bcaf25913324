/*
 * Turns one JSON canvas item into a canvas_nodes row. The node id is settled first, and the same
 * lookup brings back the stored columns of the row it names. The item's nested library entry is
 * then matched to an assets row, by id before path, hashes or name. The UPDATE text is built from
 * the difference between stored and new values, and an INSERT follows only when that UPDATE
 * touched no row. The steps share one statement cache, and a failed database call ends the write
 * with its error.
 */
#include "library/canvas_node_writer.hpp"

#include "core/hash.hpp"
#include "core/result.hpp"
#include "library/asset_rows.hpp"
#include "library/item_fields.hpp"

namespace velmora::library {

namespace {

// The indexed columns of the row a write lands on, as stored. A value of an
// unexpected storage class leaves `known` false: the whole row is rewritten.
struct StoredNode {
  bool known = true;
  std::optional<std::string> asset_id;
  std::optional<double> x;
  std::optional<double> y;
  std::optional<double> width;
  bool deleted = false;
};

struct ChosenNode {
  std::string id;
  std::optional<StoredNode> stored;  // the row of that id in this canvas, if any
};

// NULL gives nothing and leaves `known` alone, while text or a blob clears it. The flag is never
// set back to true here, so one odd column among several marks the whole row as unknown.
std::optional<double> stored_number(const sqlite::Row& row, int column, bool& known) {
  switch (row.column_type(column)) {
    case sqlite::ColumnType::Null:
      return std::nullopt;
    case sqlite::ColumnType::Integer:
    case sqlite::ColumnType::Real:
      return row.raw_real(column);
    default:
      known = false;
      return std::nullopt;
  }
}

core::Result<ChosenNode> choose_node_id(sqlite::StatementCache& db, std::string_view canvas_id,
                                        const core::Json& item) {
  ChosenNode chosen;
  // An item without a usable id gets one hashed from its own text: the same content leads to the
  // same id on a later write, and two such items with identical text share one row.
  if (auto id = trimmed_string_field(item, "id")) {
    chosen.id = std::move(*id);
  } else {
    chosen.id = "canvas-node-" + core::stable_hash_bytes(metadata_text(item));
  }
  // Filters on the id alone, so that a row held by another canvas is seen too. deleted_at is read
  // and not filtered on, so a soft-deleted node counts as stored and is revived by the update.
  auto owner = db.prepared("SELECT canvas_id, asset_id, x, y, width, deleted_at FROM canvas_nodes WHERE id = ?1 LIMIT 1");
  VELMORA_TRY(owner);
  VELMORA_TRY((*owner)->bind_all(chosen.id));
  bool owned_elsewhere = false;
  auto read = (*owner)->first_row([&](const sqlite::Row& row) -> core::Result<bool> {
    if (row.column_type(0) != sqlite::ColumnType::Text) return false;
    if (row.raw_text(0) != canvas_id) {
      owned_elsewhere = true;
      return false;
    }
    StoredNode stored;
    if (row.column_type(1) == sqlite::ColumnType::Text) {
      stored.asset_id = std::string(row.raw_text(1));
    } else if (!row.is_null(1)) {
      stored.known = false;
    }
    stored.x = stored_number(row, 2, stored.known);
    stored.y = stored_number(row, 3, stored.known);
    stored.width = stored_number(row, 4, stored.known);
    stored.deleted = !row.is_null(5);
    chosen.stored = std::move(stored);
    return true;
  });
  (void)(*owner)->reset();
  // Tested only after the reset above, so that a failed read also leaves the cached statement
  // reset for its next use.
  VELMORA_TRY(read);
  // For canvas "c2" and an item id "n1" that another canvas holds, the id becomes "c2-" followed
  // by the hash of "n1:c2".
  if (owned_elsewhere) {
    // The id belongs to a node of another canvas: derive one that is stable
    // for this canvas, so writing the item again finds the same row.
    chosen.id = std::string(canvas_id) + "-" + core::stable_hash_bytes(chosen.id + ":" + std::string(canvas_id));
    // No row was read for the derived id, though an earlier write may have made one. Without
    // stored values the UPDATE assigns all its columns.
    chosen.stored.reset();
  }
  return chosen;
}

// The UPDATE of a node row. Every index on an assigned column is rewritten,
// so an indexed column is assigned only when its value changes (or when the
// stored row is not known); the others are always assigned.
std::string node_update_sql(const std::optional<StoredNode>& stored, const std::optional<std::string>& asset_id,
                            double x, double y, double width) {
  // The placeholders keep fixed numbers, so the caller binds the same eleven values whichever
  // columns are named; ?11 is in each text, which keeps the numbers left out bindable. Five
  // optional columns give at most 32 different texts.
  const bool all = !stored || !stored->known;
  std::string sql = "UPDATE canvas_nodes SET ";
  if (all || stored->asset_id != asset_id) sql += "asset_id = ?3, ";
  // With a stored x of 10, a new x of 12 and the other indexed values equal, a live row gets "SET
  // x = ?4, height = ?7, ...". A stored NULL differs from any number, so it is replaced even by 0.
  if (all || stored->x != x) sql += "x = ?4, ";
  if (all || stored->y != y) sql += "y = ?5, ";
  if (all || stored->width != width) sql += "width = ?6, ";
  if (all || stored->deleted) sql += "deleted_at = NULL, ";
  sql += "height = ?7, rotation = ?8, z_index = ?9, updated_at = ?10, metadata_json = ?11 "
         "WHERE id = ?1 AND canvas_id = ?2";
  return sql;
}

// SELECT EXISTS yields one row holding 0 or 1, so a missing asset is a plain false and not an
// error.
core::Result<bool> asset_exists(sqlite::StatementCache& db, const std::string& id) {
  auto exists = db.query_value<std::int64_t>("SELECT EXISTS(SELECT 1 FROM assets WHERE id = ?1)", id);
  VELMORA_TRY(exists);
  return *exists != 0;
}

// The first identifier that hits wins, and an empty result means that none did. A database error
// ends the search and is not taken for a miss.
core::Result<std::optional<std::string>> match_asset(sqlite::StatementCache& db, const core::Json& library_item) {
  for (const char* key : {"sourceItemId", "id"}) {
    if (auto candidate = trimmed_string_field(library_item, key)) {
      auto exists = asset_exists(db, *candidate);
      VELMORA_TRY(exists);
      if (*exists) return std::optional<std::string>(std::move(*candidate));
    }
  }
  // The field values are gathered here, but the queries run one at a time in the loop, so a hit on
  // the path spares the hash lookups. Where several assets share a value, the one updated last is
  // taken.
  const std::pair<std::string_view, std::optional<std::string>> by_column[] = {
      {"SELECT id FROM assets WHERE file_path = ?1 ORDER BY updated_at DESC LIMIT 1",
       first_trimmed_string_field(library_item, {"path", "url"})},
      {"SELECT id FROM assets WHERE hash = ?1 ORDER BY updated_at DESC LIMIT 1",
       trimmed_string_field(library_item, "hash")},
      {"SELECT id FROM assets WHERE quick_hash = ?1 ORDER BY updated_at DESC LIMIT 1",
       first_trimmed_string_field(library_item, {"quickHash", "fingerprint"})},
  };
  for (const auto& [sql, value] : by_column) {
    if (!value) continue;
    auto found = db.query_optional<std::string>(sql, *value);
    VELMORA_TRY(found);
    if (*found) return found;
  }
  // A name counts only together with the size. An item without a file size is looked up with size
  // 0 and can match only an asset stored with that size.
  if (auto name = first_trimmed_string_field(library_item, {"name", "content"})) {
    return db.query_optional<std::string>(
        "SELECT id FROM assets WHERE file_name = ?1 AND file_size = ?2 ORDER BY updated_at DESC LIMIT 1", *name,
        integer_field(library_item, "fileSize").value_or(0));
  }
  return std::optional<std::string>();
}

}  // namespace

std::optional<std::int64_t> item_z_index(const core::Json& item) {
  if (auto z = integer_field(item, "zIndex")) return z;
  return integer_field(item, "z_index");
}

core::Result<std::string> migrate_canvas_items_to_nodes(const sqlite::Connection& db, std::string_view canvas_id,
                                                        const core::Json& item, std::int64_t now,
                                                        std::int64_t default_z_index) {
  // This cache ends with the call, so a loop over items should hold its own and use the other
  // overload.
  sqlite::StatementCache statements(db);
  return migrate_canvas_items_to_nodes(statements, canvas_id, item, now, default_z_index);
}

core::Result<std::string> migrate_canvas_items_to_nodes(sqlite::StatementCache& db, std::string_view canvas_id,
                                                        const core::Json& item, std::int64_t now,
                                                        std::int64_t default_z_index) {
  auto chosen = choose_node_id(db, canvas_id, item);
  VELMORA_TRY(chosen);
  // Refers into `chosen`, so the id may be moved out only in the return statements, after the last
  // bind.
  const std::string& node_id = chosen->id;

  std::optional<std::string> asset_id;
  // Kept apart from the match, so that an item whose asset is not found can still record which id
  // it named.
  std::optional<std::string> named_id;
  const core::Json* library_item = core::json_find(item, "item");
  if (library_item && library_item->is_object()) {
    named_id = trimmed_string_field(*library_item, "id");
    auto matched = match_asset(db, *library_item);
    VELMORA_TRY(matched);
    asset_id = std::move(*matched);
  }

  // Edits a copy, because the stored JSON must carry the id really written, which can differ from
  // the item's own. The text is made only after these edits.
  core::Json metadata = item;
  if (metadata.is_object()) {
    metadata["id"] = node_id;
    if (!asset_id && named_id) {
      metadata["orphanAssetId"] = *named_id;
      metadata["orphanReason"] = kOrphanReasonText;
    }
  }
  const std::string metadata_json = metadata_text(metadata);
  const double x = number_field(item, "x").value_or(0.0);
  const double y = number_field(item, "y").value_or(0.0);
  const double width = number_field(item, "width").value_or(0.0);
  const double height = number_field(item, "height").value_or(0.0);
  const double rotation = number_field(item, "rotation").value_or(0.0);
  const std::int64_t z_index = item_z_index(item).value_or(default_z_index);

  auto updated = db.run(node_update_sql(chosen->stored, asset_id, x, y, width), node_id, canvas_id, asset_id, x, y,
                        width, height, rotation, z_index, now, metadata_json);
  VELMORA_TRY(updated);
  // SQLite counts a matched row as updated even when its values stay the same, so zero means that
  // this canvas has no row with the id.
  if (*updated > 0) return std::move(chosen->id);
  // Both timestamps take ?10 here, while the UPDATE leaves created_at out and so keeps the time of
  // the first write.
  auto inserted = db.run(
      "INSERT INTO canvas_nodes (id, canvas_id, asset_id, x, y, width, height, rotation, z_index, created_at, "
      "updated_at, deleted_at, metadata_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?10, NULL, ?11)",
      node_id, canvas_id, asset_id, x, y, width, height, rotation, z_index, now, metadata_json);
  VELMORA_TRY(inserted);
  return std::move(chosen->id);
}

}  // namespace velmora::library
