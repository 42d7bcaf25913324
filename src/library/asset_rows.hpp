#pragma once
// The one place where an item (the front end's asset object) becomes the rows
// of `library.db`: its `assets` row, its tag links, its thumbnail row and its
// full-text row; beside it the writer of one legacy folder object as a
// `folders` row, and the identity keys by which migrations recognise a file.
// None of these opens a transaction; the caller decides.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "sqlite/connection.hpp"
#include "sqlite/statement_cache.hpp"

namespace velmora::library {

class PendingAssetIndex;  // library/asset_fts.hpp

inline constexpr std::string_view kAssetMissingIdText = "asset missing id";
inline constexpr std::string_view kFolderMissingIdText = "folder missing id";

// Why an item makes no asset row (it has no usable id); nothing when it
// makes one. Writing such an item fails with this text before any write.
std::optional<std::string_view> asset_item_rejection(const core::Json& item);

// Whether writing an item over an existing row also shows the asset in the
// davore again (a new row is always shown).
enum class DavoreVisibility { Keep, Show };

// Upserts the asset row (always leaving it live), replaces its tag links,
// writes its thumbnail row when it has one and refreshes its full-text row.
// `now` fills the times the item does not give.
core::Result<void> write_item_as_asset_row(const sqlite::Connection& db, const core::Json& item, std::int64_t now);
// The same on statements kept for a loop over many items; with
// `pending_index` the full-text row is left for the caller to refresh there.
core::Result<void> write_item_as_asset_row(sqlite::StatementCache& statements, const core::Json& item,
                                           std::int64_t now, PendingAssetIndex* pending_index = nullptr,
                                           DavoreVisibility visibility = DavoreVisibility::Keep);

// INSERT OR REPLACE of the folder's row with `sort_order` and `now`.
core::Result<void> write_legacy_folder_row(const sqlite::Connection& db, const core::Json& folder,
                                           std::int64_t sort_order, std::int64_t now);

// The tag names an item's "remarks" name ("#red" names "red").
std::vector<std::string> remark_tag_names(const core::Json& item);
// "tag-" + the stable hash of the name.
std::string tag_id_for_name(std::string_view name);

// "path:", "hash:", "quick:", "source:" + the lower-cased trimmed text, for
// each of the four that is present and not blank, in this order.
std::vector<std::string> asset_identity_keys(const std::optional<std::string>& path,
                                             const std::optional<std::string>& hash,
                                             const std::optional<std::string>& quick_hash,
                                             const std::optional<std::string>& source_url);

// The extension of a file name's last component (either slash separates),
// ASCII lower case; empty when there is none.
std::string file_name_extension(std::string_view file_name);

// Compact JSON with every object's keys in ascending byte order: the form of
// every metadata column.
std::string metadata_text(const core::Json& value);

}  // namespace velmora::library
