#include "library/asset_fts.hpp"

#include <algorithm>
#include <array>
#include <optional>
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

// The projection: rowid, asset_id, then the six indexed columns.
const std::string& projection_sql() {
  static const std::string projection =
      "SELECT assets.rowid, assets.id, COALESCE(assets.file_name, ''), COALESCE(assets.note, ''), "
      "COALESCE((SELECT group_concat(tags.name, ' ') FROM asset_tags JOIN tags ON tags.id = asset_tags.tag_id "
      "WHERE asset_tags.asset_id = assets.id), ''), "
      // Only the entries of an array count; an object entry gives its name.
      // json_each walks the array as json_extract wrote it (the source text
      // of each entry, without the spaces between): the same entries as
      // walking it inside the item, which json_each would parse whole again,
      // while json_extract reuses the parse of the other columns. NULL (no
      // array) gives no entries.
      "COALESCE((SELECT group_concat(CASE WHEN ai.type = 'object' THEN COALESCE(json_extract(ai.value, '$.name'), '') "
      "ELSE ai.value END, ' ') FROM json_each(CASE WHEN json_type(assets.metadata_json, "
      "'$.inspirationProfile.aiTags') = 'array' THEN json_extract(assets.metadata_json, '$.inspirationProfile.aiTags') "
      "END) AS ai), ''), " +
      content_expression() + ", COALESCE(assets.source_url, '') FROM assets WHERE ";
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

// Ids per statement of a refresh: at most 100, or fewer when SQLite allows
// fewer parameters.
std::size_t refresh_chunk_size(const sqlite::Connection& db) {
  return static_cast<std::size_t>(std::clamp(db.max_parameters(), 1, 100));
}

// The computed index rows of the assets among `count` ids, in no order. One
// statement computes a whole chunk instead of one an asset.
std::string computed_rows_sql(std::size_t count) {
  return projection_sql() + "assets.id IN (" + sqlite::placeholder_list(count) + ")";
}

IndexRow read_index_row(const sqlite::Row& found) {
  IndexRow index;
  index.rowid = found.raw_integer(0);
  index.asset_id = found.raw_text(1);
  for (int c = 0; c < kIndexedColumns; ++c) index.columns[static_cast<std::size_t>(c)] = found.raw_text(c + 2);
  return index;
}

// The greatest rowid of the index (FTS5 reads its last row only); none when
// the index is empty.
core::Result<std::optional<std::int64_t>> greatest_index_rowid(sqlite::StatementCache& statements) {
  return statements.query_optional<std::int64_t>("SELECT rowid FROM asset_fts ORDER BY rowid DESC LIMIT 1");
}

// How the index row stored under the wanted row's rowid compares with it.
core::Result<StoredIndexRow> stored_index_row(sqlite::StatementCache& statements, const IndexRow& wanted) {
  auto stmt = statements.prepared(
      "SELECT asset_id, file_name, note, tags, ai_tags, content, source_url FROM asset_fts WHERE rowid = ?1");
  VELMORA_TRY(stmt);
  VELMORA_TRY((*stmt)->bind_all(wanted.rowid));
  auto same = (*stmt)->first_row([&](const sqlite::Row& found) -> core::Result<bool> {
    if (found.column_type(0) != sqlite::ColumnType::Text || found.raw_text(0) != wanted.asset_id) return false;
    for (int c = 0; c < kIndexedColumns; ++c) {
      if (found.column_type(c + 1) != sqlite::ColumnType::Text ||
          found.raw_text(c + 1) != wanted.columns[static_cast<std::size_t>(c)])
        return false;
    }
    return true;
  });
  (void)(*stmt)->reset();
  VELMORA_TRY(same);
  if (!*same) return StoredIndexRow::Missing;
  return **same ? StoredIndexRow::Same : StoredIndexRow::Different;
}

// Writes the wanted row unless the stored one is the same.
core::Result<void> write_index_row(sqlite::StatementCache& statements, const IndexRow& row, StoredIndexRow stored) {
  if (stored == StoredIndexRow::Same) return {};
  if (stored == StoredIndexRow::Different) {
    VELMORA_TRY(statements.run("DELETE FROM asset_fts WHERE rowid = ?1", row.rowid));
  }
  const auto& c = row.columns;
  VELMORA_TRY(statements.run(
      "INSERT INTO asset_fts (rowid, asset_id, file_name, note, tags, ai_tags, content, source_url) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
      row.rowid, row.asset_id, c[0], c[1], c[2], c[3], c[4], c[5]));
  return {};
}

// Refreshes the index rows of distinct asset ids, in their order.
//
// A chunk's rows are all computed before any is written; that computes what
// computing each just before its write would: they come from `assets`,
// `asset_tags` and `tags`, which the index writes leave alone.
//
// The stored row is read only under a rowid up to the index's greatest one
// before the refresh: each write touches only its own asset's rowid, which no
// other id of the list shares (`assets.id` is the primary key, compared byte
// for byte), so under a greater rowid (a new asset's, as a rule) nothing is
// stored when the asset's turn comes.
core::Result<void> refresh_asset_fts_rows(sqlite::StatementCache& statements, std::span<const std::string> ids) {
  auto greatest = greatest_index_rowid(statements);
  VELMORA_TRY(greatest);
  const std::size_t chunk_size = refresh_chunk_size(statements.connection());
  std::unordered_map<std::string, IndexRow> computed;
  for (std::size_t start = 0; start < ids.size(); start += chunk_size) {
    const std::span<const std::string> chunk = ids.subspan(start, std::min(chunk_size, ids.size() - start));
    auto stmt = statements.prepared(computed_rows_sql(chunk.size()));
    VELMORA_TRY(stmt);
    for (std::size_t i = 0; i < chunk.size(); ++i) VELMORA_TRY((*stmt)->bind(static_cast<int>(i + 1), chunk[i]));
    computed.clear();
    auto read = (*stmt)->for_each_row([&](const sqlite::Row& found) {
      IndexRow row = read_index_row(found);
      std::string id = row.asset_id;
      computed.emplace(std::move(id), std::move(row));
    });
    (void)(*stmt)->reset();
    VELMORA_TRY(read);
    for (const std::string& id : chunk) {
      // An id without an asset row: its old index row (found through the
      // asset) cannot exist either, so there is nothing to write.
      const auto found = computed.find(id);
      if (found == computed.end()) continue;
      const IndexRow& row = found->second;
      auto stored = StoredIndexRow::Missing;
      if (*greatest && row.rowid <= **greatest) {
        auto compared = stored_index_row(statements, row);
        VELMORA_TRY(compared);
        stored = *compared;
      }
      VELMORA_TRY(write_index_row(statements, row, stored));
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
