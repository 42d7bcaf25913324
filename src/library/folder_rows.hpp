#pragma once
// The folder tree as stored in `folders`: reading a library's rows in display
// order, the folder JSON written by a move, and the cycle test of moves.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "library/row_readers.hpp"
#include "sqlite/connection.hpp"

namespace velmora::library {

// Whether `folders` has `deleted_at` (databases from before it lack it).
core::Result<bool> folders_column_exists(const sqlite::Connection& db);
core::Result<void> ensure_folders_deleted_at_column(const sqlite::Connection& db);

// Every folder of the library, deleted ones included, ordered by sort order,
// creation time and name (case-insensitive).
core::Result<std::vector<FolderRecord>> list_folder_rows(const sqlite::Connection& db, std::string_view library_id);

// The folder objects of the live folders, in the same order.
core::Result<std::vector<core::Json>> list_live_folder_objects(const sqlite::Connection& db,
                                                               std::string_view library_id);

// The record's metadata (or the default object) with id, name, libraryId,
// sortOrder, updatedAt and parentId (removed without a parent) set.
core::Json build_folder_metadata(const FolderRecord& record, std::string_view library_id,
                                 const std::optional<std::string>& parent_id, std::int64_t sort_order,
                                 std::int64_t updated_at);

// Walks from `start` up the parent links: true when it reaches `target`, or
// meets an id twice (a loop counts as reaching it); false at a folder that is
// not in the map or has no parent.
bool parent_chain_reaches(const std::unordered_map<std::string, std::optional<std::string>>& parents,
                          std::string_view start, std::string_view target);

}  // namespace velmora::library
