#include "library/asset_fts.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <unordered_map>

#include "core/result.hpp"

namespace velmora::library {

std::string_view asset_fts_create_sql() {
  return "CREATE VIRTUAL TABLE IF NOT EXISTS asset_fts USING fts5("
         "asset_id UNINDEXED, file_name, note, tags, ai_tags, content, source_url, "
         "tokenize = 'trigram case_sensitive 0')";
}

namespace {

// The item keys whose values, joined by spaces, make the `content` column.
constexpr std::string_view kContentPaths[] = {
    "$.content",
    "$.remark",
    "$.remarks",
    "$.imageAlt",
    "$.pageTitle",
    "$.sourceSite",
    "$.inspirationProfile.summary",
    "$.inspirationProfile.objects",
    "$.inspirationProfile.category",
    "$.inspirationProfile.form.silhouette",
    "$.inspirationProfile.form.geometry",
    "$.inspirationProfile.form.proportion",
    "$.inspirationProfile.cmf.colors",
    "$.inspirationProfile.cmf.materials",
    "$.inspirationProfile.cmf.finishes",
    "$.inspirationProfile.style",
    "$.inspirationProfile.interaction",
    "$.inspirationProfile.scene",
    "$.inspirationProfile.mood",
    "$.inspirationProfile.userTags",
    "$.inspirationProfile.userNotes",
};

// The values joined by single spaces, a missing one as '', then trimmed.
// One printf makes the text that a chain of `||` would make, without
// copying it once per value: both render a number with the same conversion
// to text, and printf's "%s" stops at a NUL byte, which no value of
// json_extract holds (a parsed JSON string cannot contain a raw NUL, and
// SQLite ends a string at an escaped one).
std::string content_expression() {
  std::string format;
  std::string values;
  for (std::string_view path : kContentPaths) {
    if (!format.empty()) format += ' ';
    format += "%s";
    values += ", COALESCE(json_extract(assets.metadata_json, '";
    values += path;
    values += "'), '')";
  }
  return "TRIM(printf('" + format + "'" + values + "))";
}

// The projection's columns: rowid, asset_id, then the six indexed columns,
// all of `assets` (no FROM clause).
const std::string& projection_columns_sql() {
  static const std::string columns =
      "SELECT assets.rowid, assets.id, COALESCE(assets.file_name, ''), COALESCE(assets.note, ''), "
      "COALESCE((SELECT group_concat(tags.name, ' ') FROM asset_tags JOIN tags ON tags.id = asset_tags.tag_id "
      "WHERE asset_tags.asset_id = assets.id), ''), "
      // Only the entries of an array count; an object entry gives its name.
      "COALESCE((SELECT group_concat(CASE WHEN ai.type = 'object' THEN COALESCE(json_extract(ai.value, '$.name'), '') "
      "ELSE ai.value END, ' ') FROM json_each(assets.metadata_json, '$.inspirationProfile.aiTags') AS ai "
      "WHERE json_type(assets.metadata_json, '$.inspirationProfile.aiTags') = 'array'), ''), " +
      content_expression() + ", COALESCE(assets.source_url, '')";
  return columns;
}

const std::string& projection_sql() {
  static const std::string projection = projection_columns_sql() + " FROM assets WHERE ";
  return projection;
}

}  // namespace

std::string asset_fts_insert_sql(std::string_view where) {
  return "INSERT INTO asset_fts (rowid, asset_id, file_name, note, tags, ai_tags, content, source_url) " +
         projection_sql() + std::string(where);
}

namespace {

constexpr std::string_view kDeleteFtsRow = "DELETE FROM asset_fts WHERE rowid IN (SELECT rowid FROM assets WHERE id = ?1)";

}  // namespace

core::Result<void> delete_asset_fts_rows(const sqlite::Connection& db, std::string_view asset_id) {
  auto removed = db.run(kDeleteFtsRow, asset_id);
  VELMORA_TRY(removed);
  return {};
}

core::Result<void> refresh_asset_fts_row(const sqlite::Connection& db, std::string_view asset_id) {
  sqlite::StatementCache statements(db);
  return refresh_asset_fts_row(statements, asset_id);
}

namespace {

constexpr int kIndexedColumns = 6;

// One index row: the asset's rowid, its id and the indexed columns.
struct IndexRow {
  std::int64_t rowid = 0;
  std::string asset_id;
  std::array<std::string, kIndexedColumns> columns;
};

enum class StoredIndexRow { Missing, Different, Same };

// An asset's index row as computed from its stored rows, and how the index
// row stored under its rowid compares with it.
struct IndexRefresh {
  IndexRow wanted;
  StoredIndexRow stored = StoredIndexRow::Missing;
};

// Ids per statement of a refresh: at most 100, or fewer when SQLite allows
// fewer parameters.
std::size_t refresh_chunk_size(const sqlite::Connection& db) {
  return static_cast<std::size_t>(std::clamp(db.max_parameters(), 1, 100));
}

// The computed row of every asset among `count` ids (columns 0 to 7), then
// the index row stored under its rowid (columns 8 to 15, all NULL when there
// is none: an index row always has its rowid). One statement computes and
// compares a whole chunk instead of two an asset.
std::string refresh_select_sql(std::size_t count) {
  return projection_columns_sql() +
         ", stored.rowid, stored.asset_id, stored.file_name, stored.note, stored.tags, stored.ai_tags, "
         "stored.content, stored.source_url FROM assets LEFT JOIN asset_fts AS stored ON stored.rowid = assets.rowid "
         "WHERE assets.id IN (" +
         sqlite::placeholder_list(count) + ")";
}

IndexRefresh read_index_refresh(const sqlite::Row& found) {
  IndexRefresh refresh;
  IndexRow& wanted = refresh.wanted;
  wanted.rowid = found.raw_integer(0);
  wanted.asset_id = found.raw_text(1);
  for (int c = 0; c < kIndexedColumns; ++c) wanted.columns[static_cast<std::size_t>(c)] = found.raw_text(c + 2);
  constexpr int kStored = 2 + kIndexedColumns;
  if (found.column_type(kStored) == sqlite::ColumnType::Null) return refresh;  // no stored row
  refresh.stored = StoredIndexRow::Different;
  if (found.column_type(kStored + 1) != sqlite::ColumnType::Text || found.raw_text(kStored + 1) != wanted.asset_id)
    return refresh;
  for (int c = 0; c < kIndexedColumns; ++c) {
    if (found.column_type(kStored + 2 + c) != sqlite::ColumnType::Text ||
        found.raw_text(kStored + 2 + c) != wanted.columns[static_cast<std::size_t>(c)])
      return refresh;
  }
  refresh.stored = StoredIndexRow::Same;
  return refresh;
}

// Writes the computed row unless the stored one is the same.
core::Result<void> write_index_row(sqlite::StatementCache& statements, const IndexRefresh& refresh) {
  if (refresh.stored == StoredIndexRow::Same) return {};
  const IndexRow& row = refresh.wanted;
  if (refresh.stored == StoredIndexRow::Different) {
    VELMORA_TRY(statements.run("DELETE FROM asset_fts WHERE rowid = ?1", row.rowid));
  }
  const auto& c = row.columns;
  VELMORA_TRY(statements.run(
      "INSERT INTO asset_fts (rowid, asset_id, file_name, note, tags, ai_tags, content, source_url) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
      row.rowid, row.asset_id, c[0], c[1], c[2], c[3], c[4], c[5]));
  return {};
}

// Refreshes the index rows of distinct asset ids, in their order. A chunk's
// rows are all read before any is written; that reads what reading each
// just before its write would: the computed rows come from `assets`,
// `asset_tags` and `tags`, which the index writes leave alone, and each
// write touches only its own asset's rowid, which no other id of the list
// shares (`assets.id` is the primary key, compared byte for byte).
core::Result<void> refresh_asset_fts_rows(sqlite::StatementCache& statements, std::span<const std::string> ids) {
  const std::size_t chunk_size = refresh_chunk_size(statements.connection());
  std::unordered_map<std::string, IndexRefresh> found;
  for (std::size_t start = 0; start < ids.size(); start += chunk_size) {
    const std::span<const std::string> chunk = ids.subspan(start, std::min(chunk_size, ids.size() - start));
    auto stmt = statements.prepared(refresh_select_sql(chunk.size()));
    VELMORA_TRY(stmt);
    for (std::size_t i = 0; i < chunk.size(); ++i) VELMORA_TRY((*stmt)->bind(static_cast<int>(i + 1), chunk[i]));
    found.clear();
    auto read = (*stmt)->for_each_row([&](const sqlite::Row& row) {
      IndexRefresh refresh = read_index_refresh(row);
      std::string id = refresh.wanted.asset_id;
      found.emplace(std::move(id), std::move(refresh));
    });
    (void)(*stmt)->reset();
    VELMORA_TRY(read);
    // An id without an asset row: its old index row (found through the
    // asset) cannot exist either, so there is nothing to write.
    for (const std::string& id : chunk) {
      const auto refresh = found.find(id);
      if (refresh != found.end()) VELMORA_TRY(write_index_row(statements, refresh->second));
    }
  }
  return {};
}

}  // namespace

core::Result<void> refresh_asset_fts_row(sqlite::StatementCache& statements, std::string_view asset_id) {
  const std::string ids[] = {std::string(asset_id)};
  return refresh_asset_fts_rows(statements, ids);
}

void PendingAssetIndex::add(std::string_view asset_id) {
  if (seen_.insert(std::string(asset_id)).second) ids_.emplace_back(asset_id);
}

core::Result<void> PendingAssetIndex::write(sqlite::StatementCache& statements) {
  VELMORA_TRY(refresh_asset_fts_rows(statements, ids_));
  ids_.clear();
  seen_.clear();
  return {};
}

}  // namespace velmora::library
