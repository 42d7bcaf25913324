/*
 * Stores items as asset rows, either whole or by patching what is stored. The upsert opens a
 * savepoint, writes the row and restores the image's source, then releases the savepoint or rolls
 * it back. The patch reads the live row's JSON, merges the changes in memory and writes the whole
 * item again.
 */
#include "library/asset_item_writes.hpp"

#include "core/json/parse.hpp"
#include "core/result.hpp"
#include "core/text.hpp"
#include "library/asset_fts.hpp"
#include "library/asset_rows.hpp"
#include "library/design_memory_sources.hpp"
#include "library/item_fields.hpp"
#include "sqlite/transaction.hpp"

namespace velmora::library {

// The row is written first, so an item refused there never reaches the source. A false result is
// still a success: the row stays written when the item is no image or its id is not usable as a
// source id.
core::Result<bool> write_shown_asset_item(sqlite::StatementCache& statements, const core::Json& item, std::int64_t now,
                                          PendingAssetIndex* pending_index) {
  VELMORA_TRY(write_item_as_asset_row(statements, item, now, pending_index, DavoreVisibility::Show));
  const auto id = string_field(item, "id");
  const auto type = string_field(item, "type");
  if (!id || !type || core::trim_unicode(*type) != "image") return false;
  const std::string_view trimmed_id = core::trim_unicode(*id);
  if (!is_bounded_source_id(trimmed_id)) return false;
  return restore_design_memory_source(statements, kDavoreImageKind, trimmed_id);
}

core::Result<bool> upsert_asset_row(const sqlite::Connection& db, const core::Json& item, std::int64_t now) {
  sqlite::StatementCache statements(db);
  return upsert_asset_row(statements, item, now);
}

core::Result<bool> upsert_asset_row(sqlite::StatementCache& statements, const core::Json& item, std::int64_t now,
                                    PendingAssetIndex* pending_index) {
  // As sqlite::within_savepoint, on statements kept for the batch: a batch
  // opens one savepoint per item.
  VELMORA_TRY(statements.run("SAVEPOINT asset_upsert_row"));
  auto written = write_shown_asset_item(statements, item, now, pending_index);
  if (written) {
    // A failed release turns the success into an error and goes on to the rollback below.
    if (auto released = statements.run("RELEASE asset_upsert_row"); released) return written;
    else written = core::fail(std::move(released.error()));
  }
  // SQLite may have ended the whole transaction on its own (some errors do).
  if (!statements.connection().in_transaction()) return written;
  // ROLLBACK TO undoes the writes but leaves the savepoint open; the RELEASE after it closes it,
  // so that the next item starts at the caller's level.
  VELMORA_TRY(statements.run("ROLLBACK TO asset_upsert_row"));
  VELMORA_TRY(statements.run("RELEASE asset_upsert_row"));
  return written;
}

// The order decides conflicts: metadata is merged after the named fields and wins over them, so
// name "A" with metadata {"name": "B"} stores "B".
core::Result<void> apply_asset_patch(core::Json& item, const AssetUpdatePatch& patch) {
  if (!item.is_object() && !item.is_null()) return core::fail("stored asset item is not a JSON object");
  if (item.is_null()) item = core::Json::object();
  if (patch.name) item["name"] = *patch.name;
  if (patch.content) item["content"] = *patch.content;
  // An empty id takes the asset out of its folder by storing null; an absent one leaves the folder
  // alone.
  if (patch.folder_id) item["folderId"] = patch.folder_id->empty() ? core::Json(nullptr) : core::Json(*patch.folder_id);
  if (patch.note) item["remark"] = *patch.note;
  if (patch.rating) item["rating"] = *patch.rating;
  if (patch.metadata && patch.metadata->is_object()) {
    // The merge is shallow: a nested object replaces the stored one whole, and a null value is
    // stored, not treated as a removal.
    for (const auto& [key, value] : patch.metadata->items()) item[key] = value;
  }
  // Comes after the merge, so it also drops a failure that the metadata brought in.
  if (patch.clear_inspiration_analysis_failure) item.erase("inspirationAnalysisFailure");
  return {};
}

core::Result<std::optional<core::Json>> patch_asset_metadata(const sqlite::Connection& db, std::string_view asset_id,
                                                             const AssetUpdatePatch& patch, std::int64_t now) {
  // The outer optional is the row, the inner one its column, which may be SQL NULL.
  auto stored = db.query_optional<std::optional<std::string>>(
      "SELECT metadata_json FROM assets WHERE id = ?1 AND deleted_at IS NULL", asset_id);
  VELMORA_TRY(stored);
  // No live row, or a row without any stored item: nothing to patch.
  if (!*stored || !**stored) return std::optional<core::Json>();
  auto parsed = core::parse_json(***stored);
  VELMORA_TRY(parsed);
  core::Json item = std::move(*parsed);
  VELMORA_TRY(apply_asset_patch(item, patch));
  // Set after the patch, so an "updatedAt" in the metadata cannot replace it.
  item["updatedAt"] = now;
  VELMORA_TRY(write_item_as_asset_row(db, item, now));
  return std::optional<core::Json>(std::move(item));
}

}  // namespace velmora::library
