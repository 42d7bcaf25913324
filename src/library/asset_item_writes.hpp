#pragma once
// Writing one item through the asset repository's rules: the upsert that
// also makes the asset visible in the davore and restores its design-memory
// source, and the patch of one asset's stored item. Other writers of assets
// (the Eagle import) use the same two.
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "library/asset_records.hpp"
#include "sqlite/connection.hpp"
#include "sqlite/statement_cache.hpp"

namespace velmora::library {

class PendingAssetIndex;  // library/asset_fts.hpp

// Inside one savepoint (nested in the caller's transaction, or itself the
// transaction): writes the item's rows, sets davore_visible to 1 and, for an
// image with a usable id, restores its "davore-image" source. True when a
// deleted source was restored. On failure nothing of the item stays.
core::Result<bool> upsert_asset_row(const sqlite::Connection& db, const core::Json& item, std::int64_t now);
// The same on statements kept for a loop over many items; with
// `pending_index` the full-text row is left for the caller to refresh (an
// item undone may be added: refreshing an unchanged asset changes nothing).
core::Result<bool> upsert_asset_row(sqlite::StatementCache& statements, const core::Json& item, std::int64_t now,
                                    PendingAssetIndex* pending_index = nullptr);
// The writes of upsert_asset_row without its savepoint, for a batch that can
// undo all of its items at once: a savepoint per item copies every page the
// item touches. An item with an asset_item_rejection fails before writing;
// any other failure may leave part of the item written.
core::Result<bool> write_shown_asset_item(sqlite::StatementCache& statements, const core::Json& item, std::int64_t now,
                                          PendingAssetIndex* pending_index);

// Applies the patch to the live asset's stored item, sets "updatedAt" to
// `now` and rewrites the asset's rows; nothing when no live asset has the id
// (or its row holds no item at all). A stored JSON null becomes an object.
core::Result<std::optional<core::Json>> patch_asset_metadata(const sqlite::Connection& db, std::string_view asset_id,
                                                             const AssetUpdatePatch& patch, std::int64_t now);

// The patch applied to an item in memory (no time stamp); fails for an item
// that is neither an object nor null.
core::Result<void> apply_asset_patch(core::Json& item, const AssetUpdatePatch& patch);

}  // namespace velmora::library
