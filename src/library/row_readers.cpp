/*
 * Turns result rows into JSON by column position, so each reader depends on the column order of
 * the SELECT that feeds it. The single-row readers build a JSON value and stop at the first column
 * they cannot read. Item listings take a shorter path: the stored text is checked and appended to
 * an array as it stands, and a full parse happens only to explain a rejected text. The two listing
 * functions share that check and differ in whether a bad item is skipped or ends the read.
 */
#include "library/row_readers.hpp"

#include <cmath>
#include <iostream>

#include "core/json/checked_texts.hpp"
#include "core/json/parse.hpp"
#include "core/result.hpp"
#include "core/text.hpp"
#include "library/item_fields.hpp"
#include "library/library_schema.hpp"

namespace velmora::library {

namespace {

// JSON has no notation for NaN or infinity, so such a value becomes null.
core::Json finite_or_null(double value) { return std::isfinite(value) ? core::Json(value) : core::Json(nullptr); }

}  // namespace

core::Result<core::Json> asset_json_from_row(const sqlite::Row& row, int column) {
  auto text = row.text(column);
  VELMORA_TRY(text);
  return core::parse_json(*text);
}

// Merges two sources: the stored metadata is the base, and the columns overwrite the keys they
// own. A required column that cannot be read fails the row, while damaged metadata is replaced by
// a default object.
core::Result<FolderRecord> folder_record_from_row(const sqlite::Row& row) {
  FolderRecord record;
  auto id = row.text(0);
  VELMORA_TRY(id);
  auto library_id = row.text(1);
  VELMORA_TRY(library_id);
  auto parent_id = row.optional_text(2);
  VELMORA_TRY(parent_id);
  auto name = row.text(3);
  VELMORA_TRY(name);
  auto sort_order = row.integer(4);
  VELMORA_TRY(sort_order);
  auto metadata = row.optional_text(5);
  VELMORA_TRY(metadata);
  auto deleted_at = row.optional_integer(6);
  VELMORA_TRY(deleted_at);

  record.id = *id;
  record.library_id = *library_id;
  if (*parent_id) {
    // A blank parent id counts as no parent, and " p1 " becomes "p1", so lookups by id are not
    // thrown off by stray spaces.
    const std::string_view trimmed = core::trim_unicode(**parent_id);
    if (!trimmed.empty()) record.parent_id = std::string(trimmed);
  }
  record.name = *name;
  record.sort_order = *sort_order;
  record.deleted_at = *deleted_at;

  core::Json object;
  if (*metadata) {
    if (auto parsed = core::parse_json(**metadata); parsed && parsed->is_object()) object = std::move(*parsed);
  }
  // Covers three cases at once: NULL metadata, text that does not parse, and valid JSON that is
  // not an object, such as [1].
  if (!object.is_object()) object = default_folder_object(record.id, record.name);
  // From here the columns win. Metadata {"name":"Old","color":"red"} with the name column "New"
  // gives "New" and keeps the color, since keys without a column are left alone.
  object["id"] = record.id;
  object["name"] = record.name;
  object["libraryId"] = record.library_id;
  object["sortOrder"] = record.sort_order;
  if (record.parent_id) {
    object["parentId"] = *record.parent_id;
  } else {
    // Without the erase, a folder moved to the top level would still show the parent recorded in
    // its old metadata. The same holds for `deletedAt` on a restored folder.
    object.erase("parentId");
  }
  if (record.deleted_at) {
    object["deletedAt"] = *record.deleted_at;
  } else {
    object.erase("deletedAt");
  }
  record.metadata = std::move(object);
  return record;
}

core::Result<core::Json> thumbnail_json_from_row(const sqlite::Row& row) {
  core::Json thumbnail = core::Json::object();
  struct Column {
    const char* key;
    bool text;
  };
  // The order is the column order the query must deliver, from index 0 for "id" to index 9 for
  // "sourceModifiedAt". The flag picks the text or the integer reader, and a new column needs its
  // entry at the matching place.
  constexpr Column kColumns[] = {{"id", true},        {"assetId", true},   {"size", false},
                                 {"path", true},      {"width", false},    {"height", false},
                                 {"format", true},    {"fileSize", false}, {"createdAt", false},
                                 {"sourceModifiedAt", false}};
  int index = 0;
  for (const Column& column : kColumns) {
    if (column.text) {
      auto value = row.text(index);
      VELMORA_TRY(value);
      thumbnail[column.key] = *value;
    } else {
      auto value = row.integer(index);
      VELMORA_TRY(value);
      thumbnail[column.key] = *value;
    }
    ++index;
  }
  return thumbnail;
}

core::Result<core::Json> tag_json_from_row(const sqlite::Row& row) {
  auto id = row.text(0);
  VELMORA_TRY(id);
  auto name = row.text(1);
  VELMORA_TRY(name);
  auto color = row.optional_text(2);
  VELMORA_TRY(color);
  auto created_at = row.integer(3);
  VELMORA_TRY(created_at);
  auto updated_at = row.integer(4);
  VELMORA_TRY(updated_at);
  core::Json tag = core::Json::object();
  tag["id"] = *id;
  tag["name"] = *name;
  // A NULL color becomes an empty string, so the front end finds a string under this key in either
  // case.
  tag["color"] = color->value_or("");
  tag["createdAt"] = *created_at;
  tag["updatedAt"] = *updated_at;
  return tag;
}

core::Result<core::Json> tag_count_json_from_row(const sqlite::Row& row) {
  auto tag_id = row.text(0);
  VELMORA_TRY(tag_id);
  auto count = row.integer(1);
  VELMORA_TRY(count);
  core::Json entry = core::Json::object();
  entry["tagId"] = *tag_id;
  entry["count"] = *count;
  return entry;
}

core::Result<core::Json> folder_count_json_from_row(const sqlite::Row& row) {
  auto folder_id = row.optional_text(0);
  VELMORA_TRY(folder_id);
  auto count = row.integer(1);
  VELMORA_TRY(count);
  core::Json entry = core::Json::object();
  // A NULL folder id is kept as JSON null, so the count of assets without a folder is not lost or
  // mixed up with a folder whose id is empty.
  entry["folderId"] = *folder_id ? core::Json(**folder_id) : core::Json(nullptr);
  entry["count"] = *count;
  return entry;
}

core::Result<core::Json> debug_node_json_from_row(const sqlite::Row& row) {
  auto id = row.text(0);
  VELMORA_TRY(id);
  auto canvas_id = row.text(1);
  VELMORA_TRY(canvas_id);
  auto asset_id = row.optional_text(2);
  VELMORA_TRY(asset_id);
  core::Json node = core::Json::object();
  node["id"] = *id;
  node["canvasId"] = *canvas_id;
  node["assetId"] = *asset_id ? core::Json(**asset_id) : core::Json(nullptr);
  constexpr const char* kGeometry[] = {"x", "y", "width", "height"};
  for (int i = 0; i < 4; ++i) {
    // Columns 3 to 6 hold the geometry in the order of kGeometry: i = 2 reads column 5 into
    // "width".
    auto value = row.real(3 + i);
    VELMORA_TRY(value);
    node[kGeometry[i]] = finite_or_null(*value);
  }
  auto rotation = row.optional_real(7);
  VELMORA_TRY(rotation);
  // A missing rotation counts as 0, whereas a stored non-finite one becomes null.
  node["rotation"] = finite_or_null(rotation->value_or(0.0));
  auto z_index = row.optional_integer(8);
  VELMORA_TRY(z_index);
  node["zIndex"] = z_index->value_or(0);
  auto metadata = row.optional_text(9);
  VELMORA_TRY(metadata);
  // NULL or unparsable metadata shows as an empty object. Unlike in folder_record_from_row, valid
  // JSON of another kind, such as an array, is passed on as it is.
  core::Json parsed = core::Json::object();
  if (*metadata) {
    if (auto value = core::parse_json(**metadata)) parsed = std::move(*value);
  }
  node["metadata"] = std::move(parsed);
  return node;
}

namespace {

// The first column as one JSON value's text, or why it is not one.
core::Result<std::string_view> item_text(const sqlite::Row& row) {
  if (row.column_type(0) == sqlite::ColumnType::Text) {
    // SQLite keeps a column's text only until the statement steps on, so the returned view must be
    // used within the row's callback. Both callers append it at once.
    const std::string_view text = row.raw_text(0);
    if (core::is_strict_json_text(text)) return text;
  }
  // The reader and the parser say what is wrong.
  auto item = asset_json_from_row(row);
  // Should the parser accept a text that the strict check refused, the item still fails, with a
  // message of its own.
  return core::fail(item ? std::string("not one JSON value") : std::move(item.error()));
}

}  // namespace

// `into` lets a caller go on filling an earlier array or hand in one with memory reserved. The
// array is moved in, so after a failed read the items gathered before are gone too.
core::Result<core::JsonArrayText> collect_items(sqlite::Statement& stmt, core::JsonArrayText&& into) {
  core::JsonArrayText items = std::move(into);
  auto read = stmt.for_each_row([&](const sqlite::Row& row) {
    auto text = item_text(row);
    if (text) {
      items.append_text(*text);
      return;
    }
    // A second column, when the query selects one, names the asset.
    const std::string_view id = row.column_count() > 1 ? row.raw_text(1) : std::string_view();
    std::cerr << "[asset-library] skipped unreadable stored asset " << (id.empty() ? "(unknown id)" : id) << ": "
              << text.error() << '\n';
  });
  // The row callback returns nothing, so only errors from stepping the statement arrive here.
  VELMORA_TRY(read);
  return items;
}

core::Result<core::JsonArrayText> collect_all_items(sqlite::Statement& stmt) {
  core::JsonArrayText items;
  // This callback returns a result, which lets an unreadable item stop the loop and become the
  // error of the whole read.
  auto read = stmt.for_each_row([&](const sqlite::Row& row) -> core::Result<void> {
    auto text = item_text(row);
    VELMORA_TRY(text);
    items.append_text(*text);
    return {};
  });
  VELMORA_TRY(read);
  return items;
}

// The pointers refer into `items`, which must stay alive and unchanged while they are used. With
// "a" known and the ids " a ", "b", "b", the first is dropped and both "b" items are returned, so
// a caller that inserts them has to handle the repeat.
std::vector<const core::Json*> items_with_new_ids(const std::vector<core::Json>& items,
                                                  const std::unordered_set<std::string>& known) {
  std::vector<const core::Json*> fresh;
  for (const core::Json& item : items) {
    auto id = trimmed_string_field(item, "id");
    if (id && !known.contains(*id)) fresh.push_back(&item);
  }
  return fresh;
}

}  // namespace velmora::library
