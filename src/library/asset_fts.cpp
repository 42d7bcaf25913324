#include "library/asset_fts.hpp"

#include <array>
#include <optional>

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

std::string content_expression() {
  std::string joined;
  for (std::string_view path : kContentPaths) {
    if (!joined.empty()) joined += " || ' ' || ";
    joined += "COALESCE(json_extract(assets.metadata_json, '";
    joined += path;
    joined += "'), '')";
  }
  return "TRIM(" + joined + ")";
}

// The projection: rowid, asset_id, then the six indexed columns.
const std::string& projection_sql() {
  static const std::string projection =
      "SELECT assets.rowid, assets.id, COALESCE(assets.file_name, ''), COALESCE(assets.note, ''), "
      "COALESCE((SELECT group_concat(tags.name, ' ') FROM asset_tags JOIN tags ON tags.id = asset_tags.tag_id "
      "WHERE asset_tags.asset_id = assets.id), ''), "
      // Only the entries of an array count; an object entry gives its name.
      "COALESCE((SELECT group_concat(CASE WHEN ai.type = 'object' THEN COALESCE(json_extract(ai.value, '$.name'), '') "
      "ELSE ai.value END, ' ') FROM json_each(assets.metadata_json, '$.inspirationProfile.aiTags') AS ai "
      "WHERE json_type(assets.metadata_json, '$.inspirationProfile.aiTags') = 'array'), ''), " +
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

core::Result<std::optional<IndexRow>> computed_index_row(sqlite::StatementCache& statements, std::string_view asset_id) {
  static const std::string select = projection_sql() + "assets.id = ?1";
  auto stmt = statements.prepared(select);
  VELMORA_TRY(stmt);
  VELMORA_TRY((*stmt)->bind_all(asset_id));
  auto row = (*stmt)->first_row([](const sqlite::Row& found) -> core::Result<IndexRow> {
    IndexRow index;
    index.rowid = found.raw_integer(0);
    index.asset_id = found.raw_text(1);
    for (int c = 0; c < kIndexedColumns; ++c) index.columns[static_cast<std::size_t>(c)] = found.raw_text(c + 2);
    return index;
  });
  (void)(*stmt)->reset();
  return row;
}

enum class StoredIndexRow { Missing, Different, Same };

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

}  // namespace

core::Result<void> refresh_asset_fts_row(sqlite::StatementCache& statements, std::string_view asset_id) {
  auto wanted = computed_index_row(statements, asset_id);
  VELMORA_TRY(wanted);
  // No asset row: the old index row (found through the asset) cannot exist either.
  if (!*wanted) return {};
  const IndexRow& row = **wanted;
  auto stored = stored_index_row(statements, row);
  VELMORA_TRY(stored);
  if (*stored == StoredIndexRow::Same) return {};
  if (*stored == StoredIndexRow::Different) {
    VELMORA_TRY(statements.run("DELETE FROM asset_fts WHERE rowid = ?1", row.rowid));
  }
  const auto& c = row.columns;
  VELMORA_TRY(statements.run(
      "INSERT INTO asset_fts (rowid, asset_id, file_name, note, tags, ai_tags, content, source_url) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
      row.rowid, row.asset_id, c[0], c[1], c[2], c[3], c[4], c[5]));
  return {};
}

void PendingAssetIndex::add(std::string_view asset_id) {
  if (seen_.insert(std::string(asset_id)).second) ids_.emplace_back(asset_id);
}

core::Result<void> PendingAssetIndex::write(sqlite::StatementCache& statements) {
  for (const std::string& id : ids_) VELMORA_TRY(refresh_asset_fts_row(statements, id));
  ids_.clear();
  seen_.clear();
  return {};
}

}  // namespace velmora::library
