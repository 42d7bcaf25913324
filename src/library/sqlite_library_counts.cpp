// The tag list, the per-folder, per-tag and inspiration-analysis counts and
// the thumbnails of SqliteAssetRepository. The counts see only live assets
// shown in the davore.
#include "library/asset_filter.hpp"
#include "core/result.hpp"
#include "library/item_fields.hpp"
#include "library/library_database.hpp"
#include "library/row_readers.hpp"
#include "library/sqlite_asset_repository.hpp"

namespace velmora::library {

namespace {

// Runs a statement with one text parameter, ?1, and turns each row into JSON with `reader`. The
// parameter may view a caller's temporary string, since all rows are collected before the return.
template <class Reader>
core::Result<JsonList> query_rows(const sqlite::Connection& db, std::string_view sql, std::string_view parameter,
                                  Reader reader) {
  auto stmt = db.prepare(sql);
  VELMORA_TRY(stmt);
  VELMORA_TRY(stmt->bind_all(parameter));
  return stmt->collect_rows(reader);
}

}  // namespace

core::Result<JsonList> SqliteAssetRepository::list_tags(const std::optional<std::string>& library_id) {
  // Unlike the counts, a given library id is used as it is, spaces included.
  return query_rows(db_,
                    "SELECT id, name, color, created_at, updated_at FROM tags WHERE library_id = ?1 "
                    "ORDER BY name COLLATE NOCASE ASC",
                    library_id.value_or(std::string(kDefaultLibraryId)), tag_json_from_row);
}

// NULLIF puts assets with a NULL folder and those with an empty one into a single group: 2 and 3
// of them give one row of 5. A NULL visibility counts as visible, and a folder without matching
// assets has no row.
core::Result<JsonList> SqliteAssetRepository::get_folder_asset_counts(const std::optional<std::string>& library_id) {
  return query_rows(db_,
                    "SELECT NULLIF(folder_id, ''), COUNT(*) FROM assets WHERE library_id = ?1 AND deleted_at IS NULL "
                    "AND COALESCE(davore_visible, 1) = 1 GROUP BY NULLIF(folder_id, '')",
                    library_id_or_default(library_id), folder_count_json_from_row);
}

// DISTINCT counts an asset once per tag even if the link is stored twice. A tag whose assets are
// all deleted or hidden has no row.
core::Result<JsonList> SqliteAssetRepository::get_tag_asset_counts(const std::optional<std::string>& library_id) {
  // Declared before the query and alive until the return, so it spans the whole count.
  const DefaultTempStore faster_distinct(db_);
  return query_rows(db_,
                    "SELECT asset_tags.tag_id, COUNT(DISTINCT asset_tags.asset_id) FROM asset_tags "
                    "INNER JOIN assets ON assets.id = asset_tags.asset_id WHERE assets.library_id = ?1 "
                    "AND assets.deleted_at IS NULL AND COALESCE(assets.davore_visible, 1) = 1 "
                    "GROUP BY asset_tags.tag_id",
                    library_id_or_default(library_id), tag_count_json_from_row);
}

// Gets all four numbers from one pass over the images. Of 10 images, 4 analyzed, 1 failed after 2
// attempts, 2 after 3 attempts and 3 never tried give 10, 4, 1 and 2; the untried ones appear only
// in the total.
core::Result<InspirationAnalysisCounts> SqliteAssetRepository::get_inspiration_analysis_counts(
    const std::optional<std::string>& library_id) {
  static const std::string sql = [] {
    const std::string analyzed(kAnalyzedCondition);
    // json_type is SQL NULL only when the key is absent; a JSON null there still counts as a
    // failure.
    const std::string failed = "json_type(metadata_json, '$.inspirationAnalysisFailure') IS NOT NULL";
    // A missing failure or attempt count reads as 0, so the test for 3 or more needs no separate
    // check that a failure exists.
    const std::string attempts = "COALESCE(json_extract(metadata_json, '$.inspirationAnalysisFailure.attempts'), 0)";
    return "SELECT COUNT(*), SUM(CASE WHEN " + analyzed + " THEN 1 ELSE 0 END), SUM(CASE WHEN NOT " + analyzed +
           " AND " + failed + " AND " + attempts + " < 3 THEN 1 ELSE 0 END), SUM(CASE WHEN NOT " + analyzed +
           " AND " + attempts +
           " >= 3 THEN 1 ELSE 0 END) FROM assets WHERE library_id = ?1 AND deleted_at IS NULL "
           "AND COALESCE(davore_visible, 1) = 1 AND file_type = 'image'";
  }();
  auto stmt = db_.prepare(sql);
  VELMORA_TRY(stmt);
  VELMORA_TRY(stmt->bind_all(library_id_or_default(library_id)));
  // An aggregate without GROUP BY yields exactly one row, even for an empty library.
  return stmt->single_row([](const sqlite::Row& row) -> core::Result<InspirationAnalysisCounts> {
    InspirationAnalysisCounts counts;
    // The order must match the columns of the SELECT, as values are assigned by position.
    std::int64_t* fields[] = {&counts.total, &counts.analyzed, &counts.waiting_retry, &counts.skipped};
    for (int column = 0; column < 4; ++column) {
      // SUM over no rows is NULL, which counts as 0.
      auto value = row.optional_integer(column);
      VELMORA_TRY(value);
      *fields[column] = value->value_or(0);
    }
    return counts;
  });
}

// Looks only at the thumbnails table, so the asset's own deletion mark plays no part in the
// result.
core::Result<JsonList> SqliteAssetRepository::get_asset_thumbnails(const std::string& asset_id) {
  return query_rows(db_,
                    "SELECT id, asset_id, size, path, width, height, format, file_size, created_at, "
                    "source_modified_at FROM thumbnails WHERE asset_id = ?1 ORDER BY size ASC",
                    asset_id, thumbnail_json_from_row);
}

}  // namespace velmora::library
