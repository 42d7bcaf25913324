#pragma once
// Turning result rows of `library.db` into the JSON the front end receives.
// Each reader takes one row, for the statement's row functions
// (`stmt->collect_rows(tag_json_from_row)`). A row a reader refuses fails the
// whole read with that one text, except where a listing skips an unreadable
// item (see collect_items).
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/prewritten.hpp"
#include "core/result.hpp"
#include "sqlite/row.hpp"
#include "sqlite/statement.hpp"

namespace velmora::library {

// One folder row: id, library id, parent id, name, sort order, metadata JSON
// text, deletion time. `metadata` is the folder object the front end sees.
struct FolderRecord {
  std::string id;
  std::string library_id;
  std::optional<std::string> parent_id;  // trimmed, never empty
  std::string name;
  std::int64_t sort_order = 0;
  core::Json metadata;
  std::optional<std::int64_t> deleted_at;
};

// Column `column` as an item's stored JSON; NULL, non-text or unparsable
// text fail with the reader's or parser's text.
core::Result<core::Json> asset_json_from_row(const sqlite::Row& row, int column = 0);
core::Result<FolderRecord> folder_record_from_row(const sqlite::Row& row);
core::Result<core::Json> thumbnail_json_from_row(const sqlite::Row& row);
core::Result<core::Json> tag_json_from_row(const sqlite::Row& row);
core::Result<core::Json> tag_count_json_from_row(const sqlite::Row& row);
core::Result<core::Json> folder_count_json_from_row(const sqlite::Row& row);
core::Result<core::Json> debug_node_json_from_row(const sqlite::Row& row);

// Steps a statement whose first column is an item's JSON text to its end,
// writing each text into the array unchanged (the stored text is the item).
// An item that cannot be read (NULL, or text that does not parse) is left
// out and reported on the standard error stream, so that one damaged row
// does not hide the whole listing; step errors still fail the read.
core::Result<core::JsonArrayText> collect_items(sqlite::Statement& stmt, core::JsonArrayText&& into = {});
// The same, for lists that must be whole: the first item that cannot be read
// fails the read with the reader's or parser's text.
core::Result<core::JsonArrayText> collect_all_items(sqlite::Statement& stmt);

// The values, in list order, that are objects whose trimmed string "id" is
// not blank and not in `known` (the set is not updated while filtering).
std::vector<const core::Json*> items_with_new_ids(const std::vector<core::Json>& items,
                                                  const std::unordered_set<std::string>& known);

}  // namespace velmora::library
