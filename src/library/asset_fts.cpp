#include "core/result.hpp"
#include "library/asset_fts.hpp"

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

}  // namespace

std::string asset_fts_insert_sql(std::string_view where) {
  static const std::string head =
      "INSERT INTO asset_fts (rowid, asset_id, file_name, note, tags, ai_tags, content, source_url) "
      "SELECT assets.rowid, assets.id, COALESCE(assets.file_name, ''), COALESCE(assets.note, ''), "
      "COALESCE((SELECT group_concat(tags.name, ' ') FROM asset_tags JOIN tags ON tags.id = asset_tags.tag_id "
      "WHERE asset_tags.asset_id = assets.id), ''), "
      // Only the entries of an array count; an object entry gives its name.
      "COALESCE((SELECT group_concat(CASE WHEN ai.type = 'object' THEN COALESCE(json_extract(ai.value, '$.name'), '') "
      "ELSE ai.value END, ' ') FROM json_each(assets.metadata_json, '$.inspirationProfile.aiTags') AS ai "
      "WHERE json_type(assets.metadata_json, '$.inspirationProfile.aiTags') = 'array'), ''), " +
      content_expression() + ", COALESCE(assets.source_url, '') FROM assets WHERE ";
  return head + std::string(where);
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

core::Result<void> refresh_asset_fts_row(sqlite::StatementCache& statements, std::string_view asset_id) {
  VELMORA_TRY(statements.run(kDeleteFtsRow, asset_id));
  static const std::string insert = asset_fts_insert_sql("assets.id = ?1");
  VELMORA_TRY(statements.run(insert, asset_id));
  return {};
}

}  // namespace velmora::library
