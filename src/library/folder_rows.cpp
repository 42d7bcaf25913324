/*
 * Reads one library's rows of `folders` from SQLite and prepares the data a folder move needs. The
 * schema step and the row query both ask first whether `deleted_at` exists, so reading does not
 * depend on the upgrade having run. The live list is filtered from the full list, which gives both
 * the same order. The JSON builder and the chain walk touch no database.
 */
#include "library/folder_rows.hpp"

#include <unordered_set>

#include "core/result.hpp"
#include "library/library_schema.hpp"

namespace velmora::library {

core::Result<bool> folders_column_exists(const sqlite::Connection& db) {
  return table_has_column(db, "folders", "deleted_at");
}

// The check makes repeated calls harmless, since SQLite refuses to add a column that is already
// there. Rows from before the upgrade get NULL.
core::Result<void> ensure_folders_deleted_at_column(const sqlite::Connection& db) {
  auto present = folders_column_exists(db);
  VELMORA_TRY(present);
  if (*present) return {};
  return db.execute_script("ALTER TABLE folders ADD COLUMN deleted_at INTEGER");
}

core::Result<std::vector<FolderRecord>> list_folder_rows(const sqlite::Connection& db, std::string_view library_id) {
  // Naming a missing column would make the prepare fail, so NULL takes its place and the row
  // reader still finds six columns in the same positions.
  auto has_deleted_at = folders_column_exists(db);
  VELMORA_TRY(has_deleted_at);
  // Databases made before the column existed read as if every folder were live.
  const std::string sql = std::string(
                              "SELECT id, COALESCE(library_id, ?1), parent_id, name, COALESCE(sort_order, 0), "
                              "metadata_json, ") +
                          (*has_deleted_at ? "deleted_at" : "NULL AS deleted_at") +
                          " FROM folders WHERE library_id = ?1 "
                          "ORDER BY sort_order ASC, created_at ASC, name COLLATE NOCASE ASC";
  auto stmt = db.prepare(sql);
  VELMORA_TRY(stmt);
  VELMORA_TRY(stmt->bind_all(library_id));
  return stmt->collect_rows(folder_record_from_row);
}

core::Result<std::vector<core::Json>> list_live_folder_objects(const sqlite::Connection& db,
                                                               std::string_view library_id) {
  auto records = list_folder_rows(db, library_id);
  VELMORA_TRY(records);
  std::vector<core::Json> folders;
  // The records are local to this call, so their metadata can be moved out instead of copied.
  for (FolderRecord& record : *records) {
    if (!record.deleted_at) folders.push_back(std::move(record.metadata));
  }
  return folders;
}

core::Json build_folder_metadata(const FolderRecord& record, std::string_view library_id,
                                 const std::optional<std::string>& parent_id, std::int64_t sort_order,
                                 std::int64_t updated_at) {
  core::Json folder =
      record.metadata.is_object() ? record.metadata : default_folder_object(record.id, record.name);
  // The row wins over its metadata: stale metadata named "Old" on a row named "New" comes out as
  // "New", while unrelated keys survive.
  folder["id"] = record.id;
  folder["name"] = record.name;
  folder["libraryId"] = library_id;
  folder["sortOrder"] = sort_order;
  folder["updatedAt"] = updated_at;
  if (parent_id) {
    folder["parentId"] = *parent_id;
  } else {
    // A folder moved to the root would otherwise keep pointing at its former parent.
    folder.erase("parentId");
  }
  return folder;
}

bool parent_chain_reaches(const std::unordered_map<std::string, std::optional<std::string>>& parents,
                          std::string_view start, std::string_view target) {
  std::string current(start);
  std::unordered_set<std::string> visited;
  while (true) {
    if (current == target) return true;
    // Every round adds a new id or returns, so the walk ends even on damaged data. With c under b
    // under a, starting at c for target a visits c, b, a and returns true.
    if (!visited.insert(current).second) return true;
    const auto found = parents.find(current);
    if (found == parents.end() || !found->second) return false;
    current = *found->second;
  }
}

}  // namespace velmora::library
