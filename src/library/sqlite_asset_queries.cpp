// The item reads of SqliteAssetRepository: a filtered page, one asset, a
// count, assets by ids, the assets in a canvas viewport and the node dump.
#include <algorithm>

#include "library/asset_filter.hpp"
#include "core/result.hpp"
#include "library/row_readers.hpp"
#include "library/sqlite_asset_repository.hpp"
#include "library/viewport_query.hpp"

namespace velmora::library {

namespace {

// Shared path of the item listings. The SELECT must deliver the item's JSON first and an id
// second, because collect_items stores column 0 and uses column 1 only to name a skipped item.
// Since unreadable items are left out, the result can hold fewer items than the query found rows.
core::Result<ItemList> query_items(const sqlite::Connection& db, const std::string& sql,
                                   std::span<const sqlite::Value> values, ItemList&& into = {}) {
  auto stmt = db.prepare(sql);
  VELMORA_TRY(stmt);
  VELMORA_TRY(stmt->bind_values(values));
  return collect_items(*stmt, std::move(into));
}

}  // namespace

core::Result<ItemList> SqliteAssetRepository::list_assets(const AssetListOptions& options) {
  AssetFilter filter = build_asset_filter(options);
  // The sort expression goes into the SQL text because ORDER BY would treat a bound value as a
  // constant and not as a column.
  const std::string sql = "SELECT metadata_json, id FROM assets " + filter.clause + " ORDER BY " +
                          std::string(asset_sort_expression(options.sort)) + " LIMIT ? OFFSET ?";
  const std::int64_t limit = asset_page_limit(options.limit);
  // Plain `?` parameters are numbered from left to right, so limit and offset must follow the
  // filter's values in exactly this order. With two filter values they become parameters 3 and 4.
  filter.values.emplace_back(limit);
  filter.values.emplace_back(asset_page_offset(options.offset));
  ItemList page;
  // Stored items run to a few hundred bytes: one allocation for most pages.
  page.reserve(static_cast<std::size_t>(limit) * 1024);
  return query_items(db_, sql, filter.values, std::move(page));
}

// An unknown or deleted id gives an empty optional. A stored item that does not parse is an error
// here, whereas the listings skip it.
core::Result<std::optional<core::Json>> SqliteAssetRepository::get_asset_by_id(const std::string& id) {
  auto stmt = db_.prepare("SELECT metadata_json FROM assets WHERE id = ?1 AND deleted_at IS NULL");
  VELMORA_TRY(stmt);
  VELMORA_TRY(stmt->bind_all(id));
  return stmt->first_row([](const sqlite::Row& row) { return asset_json_from_row(row); });
}

// Uses the same filter as list_assets but no limit, so it gives the total across pages. Rows whose
// JSON is unreadable are counted although the list leaves them out.
core::Result<std::int64_t> SqliteAssetRepository::get_asset_count(const AssetListOptions& options) {
  const AssetFilter filter = build_asset_filter(options);
  auto stmt = db_.prepare("SELECT COUNT(*) FROM assets " + filter.clause);
  VELMORA_TRY(stmt);
  VELMORA_TRY(stmt->bind_values(filter.values));
  return stmt->single_row([](const sqlite::Row& row) { return row.integer(0); });
}

// The query has no ORDER BY, so the items need not come back in the order of `ids`; unknown and
// deleted ids are simply absent. Callers that need an order must match the items by id.
core::Result<ItemList> SqliteAssetRepository::get_assets_by_ids(const std::vector<std::string>& ids) {
  if (ids.empty()) return ItemList{};
  // One statement holds the whole list while SQLite allows that many
  // parameters; a longer list is read in chunks of the allowed size, once
  // per distinct id, so an id given twice still yields its asset once.
  const auto max_parameters = static_cast<std::size_t>(std::max(1, db_.max_parameters()));
  std::vector<std::string> distinct;
  // Points at the caller's list or at the local copy, so the usual short list is not copied.
  // `distinct` is declared outside the branch because the loop still reads it.
  const std::vector<std::string>* list = &ids;
  if (ids.size() > max_parameters) {
    distinct = ids;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    list = &distinct;
  }
  ItemList items;
  // With 2,500 distinct ids and a maximum of 1,000, the chunks start at 0, 1000 and 2000 and hold
  // 1000, 1000 and 500 ids.
  for (std::size_t start = 0; start < list->size(); start += max_parameters) {
    const std::size_t count = std::min(max_parameters, list->size() - start);
    const std::string sql = "SELECT metadata_json, id FROM assets WHERE deleted_at IS NULL AND id IN (" +
                            sqlite::placeholder_list(count) + ")";
    std::vector<sqlite::Value> values(list->begin() + static_cast<std::ptrdiff_t>(start),
                                      list->begin() + static_cast<std::ptrdiff_t>(start + count));
    // The array travels through the call and back, so each chunk is appended to the ones before.
    // `items` is moved from until the assignment below gives it its content again.
    auto chunk = query_items(db_, sql, values, std::move(items));
    if (!chunk) return chunk;
    items = std::move(*chunk);
  }
  return items;
}

core::Result<ItemList> SqliteAssetRepository::get_assets_in_viewport(const ViewportOptions& options) {
  // The buffer widens the viewport on all four sides; unset means 300 and a negative value counts
  // as 0. With x 100, width 800 and buffer 300, the horizontal range runs from -200 to 1200.
  const double buffer = options.buffer ? std::max(0.0, *options.buffer) : 300.0;
  const std::vector<sqlite::Value> values = {
      options.canvas_id,
      options.viewport_x - buffer,
      options.viewport_x + options.viewport_width + buffer,
      options.viewport_y - buffer,
      options.viewport_y + options.viewport_height + buffer,
      std::int64_t{2000},
  };
  // Static because the text has no part that changes between calls, so it is built once. COALESCE
  // prefers the node's own JSON and falls back to the asset's only on NULL: a node with damaged
  // JSON is skipped, not replaced by its asset. The second column is the node id, so a skip
  // message names the node.
  static const std::string sql =
      viewport_nodes_sql("COALESCE(canvas_nodes.metadata_json, assets.metadata_json), canvas_nodes.id");
  return query_items(db_, sql, values);
}

core::Result<core::Json> SqliteAssetRepository::debug_get_all_canvas_nodes(const DebugCanvasNodesOptions& options) {
  const std::string canvas_id = options.canvas_id.value_or("default");
  // Unset gives 20, 0 gives 1 and 500 gives 200. Clamping before the cast keeps a huge unsigned
  // value from turning negative, which SQLite would read as no limit.
  const std::int64_t limit =
      options.limit ? static_cast<std::int64_t>(std::clamp<std::uint64_t>(*options.limit, 1, 200)) : 20;
  // Counts the canvas's live nodes regardless of the limit: with 350 nodes and the default limit,
  // the dump says 350 and lists 20.
  auto count = db_.query_value<std::int64_t>(
      "SELECT COUNT(*) FROM canvas_nodes WHERE canvas_id = ?1 AND deleted_at IS NULL", canvas_id);
  VELMORA_TRY(count);
  // The column order must match the positions debug_node_json_from_row reads, from the id at 0 to
  // the metadata at 9.
  auto stmt = db_.prepare(
      "SELECT id, canvas_id, asset_id, x, y, width, height, rotation, z_index, metadata_json FROM canvas_nodes "
      "WHERE canvas_id = ?1 AND deleted_at IS NULL ORDER BY z_index ASC, created_at ASC LIMIT ?2");
  VELMORA_TRY(stmt);
  VELMORA_TRY(stmt->bind_all(canvas_id, limit));
  auto nodes = stmt->collect_rows(debug_node_json_from_row);
  VELMORA_TRY(nodes);
  core::Json dump = core::Json::object();
  dump["mode"] = "sqlite";
  dump["canvasId"] = canvas_id;
  dump["count"] = *count;
  dump["nodes"] = core::Json(std::move(*nodes));
  return dump;
}

}  // namespace velmora::library
