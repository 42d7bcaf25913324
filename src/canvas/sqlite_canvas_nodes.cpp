// The nodes of a canvas: the list, the viewport query, and the two writes,
// a patch of some nodes and a full synchronisation of all of them. Writing
// one item as a row is the library's migrate_canvas_items_to_nodes, shared
// with the JSON-to-database migration.
#include <algorithm>

#include "canvas/canvas_rows.hpp"
#include "canvas/sqlite_canvas_repository.hpp"
#include "core/result.hpp"
#include "library/canvas_node_writer.hpp"
#include "library/row_readers.hpp"
#include "library/viewport_query.hpp"
#include "sqlite/statement_cache.hpp"
#include "sqlite/transaction.hpp"

namespace velmora::canvas {

namespace {

using sqlite::Transaction;

// The default margin around the visible area, in canvas units.
constexpr double kDefaultViewportBuffer = 300.0;
// The most nodes one viewport query returns.
constexpr std::int64_t kViewportNodeLimit = 2000;

// Every row's first column, the stored JSON of an item, written unchanged; a
// NULL or unparsable row fails the whole read, so the front end never gets a
// silently shortened canvas.
template <class... Args>
core::Result<NodeItemList> query_node_items(const Connection& db, std::string_view sql, const Args&... args) {
  auto stmt = db.prepare(sql);
  VELMORA_TRY(stmt);
  VELMORA_TRY(stmt->bind_all(args...));
  return library::collect_all_items(*stmt);
}

// The z-index a patched item keeps when it names none: its node's stored
// one (soft-deleted rows included), else 0.
core::Result<std::int64_t> patch_fallback_z_index(sqlite::StatementCache& db, const std::string& canvas_id,
                                                  const core::Json& item) {
  // An item that names its z-index keeps it; nothing to look up.
  if (library::item_z_index(item)) return 0;
  const core::Json* id = core::json_find(item, "id");
  if (!id || !id->is_string() || id->get_ref<const std::string&>().empty()) return 0;
  auto stored = db.query_optional<std::int64_t>(
      "SELECT COALESCE(z_index, 0) FROM canvas_nodes WHERE canvas_id = ?1 AND id = ?2", canvas_id,
      id->get_ref<const std::string&>());
  VELMORA_TRY(stored);
  return stored->value_or(0);
}

// Soft-deletes the live nodes of the canvas that are not in `kept`.
core::Result<void> retire_other_nodes(const Connection& db, const std::string& canvas_id,
                                      const std::vector<std::string>& kept, std::int64_t t) {
  if (kept.empty()) {
    auto retired = db.run(
        "UPDATE canvas_nodes SET deleted_at = ?2, updated_at = ?2 WHERE canvas_id = ?1 AND deleted_at IS NULL",
        canvas_id, t);
    VELMORA_TRY(retired);
    return {};
  }
  // One statement: a list beyond SQLite's parameter limit fails as a whole
  // and the caller's transaction rolls back.
  std::string sql =
      "UPDATE canvas_nodes SET deleted_at = ?, updated_at = ? WHERE canvas_id = ? AND deleted_at IS NULL AND id NOT IN (";
  for (std::size_t i = 0; i < kept.size(); ++i) sql += i == 0 ? "?" : ",?";
  sql += ")";
  auto stmt = db.prepare(sql);
  VELMORA_TRY(stmt);
  VELMORA_TRY(stmt->bind_all(t, t, canvas_id));
  for (std::size_t i = 0; i < kept.size(); ++i) {
    VELMORA_TRY(stmt->bind(static_cast<int>(i) + 4, kept[i]));
  }
  VELMORA_TRY(stmt->execute());
  return {};
}

}  // namespace

core::Result<NodeItemList> SqliteCanvasRepository::list_canvas_node_items(const std::string& canvas_id) {
  return query_node_items(db_,
                          "SELECT metadata_json FROM canvas_nodes WHERE canvas_id = ?1 AND deleted_at IS NULL "
                          "ORDER BY z_index ASC, created_at ASC",
                          canvas_id);
}

core::Result<NodeItemList> SqliteCanvasRepository::query_canvas_nodes_in_viewport(const library::ViewportOptions& options) {
  const double buffer = options.buffer ? std::max(*options.buffer, 0.0) : kDefaultViewportBuffer;
  const double left = options.viewport_x - buffer;
  const double right = options.viewport_x + options.viewport_width + buffer;
  const double top = options.viewport_y - buffer;
  const double bottom = options.viewport_y + options.viewport_height + buffer;
  static const std::string sql =
      library::viewport_nodes_sql("COALESCE(canvas_nodes.metadata_json, assets.metadata_json)");
  // Asked again for every move of the view: the statement is kept.
  auto stmt = node_statements_.prepared(sql);
  VELMORA_TRY(stmt);
  VELMORA_TRY((*stmt)->bind_all(options.canvas_id, left, right, top, bottom, kViewportNodeLimit));
  auto items = library::collect_all_items(**stmt);
  (void)(*stmt)->reset();  // no read stays open between queries
  return items;
}

core::Result<std::uint64_t> SqliteCanvasRepository::patch_canvas_node_items(const std::string& canvas_id,
                                                                             const NodeItems& items) {
  return write_node_items(canvas_id, items, false);
}

core::Result<std::uint64_t> SqliteCanvasRepository::sync_canvas_node_items(const std::string& canvas_id,
                                                                            const NodeItems& items) {
  return write_node_items(canvas_id, items, true);
}

core::Result<std::uint64_t> SqliteCanvasRepository::write_node_items(const std::string& canvas_id,
                                                                      const NodeItems& items, bool full_sync) {
  // Every item runs the same few statements, and so does every patch: they
  // are prepared once for the repository.
  sqlite::StatementCache& statements = node_statements_;
  // An empty patch changes nothing, not even the canvas's time; an empty
  // synchronisation empties the canvas.
  if (!full_sync && items.empty()) {
    auto live = statements.query_value<std::int64_t>(
        "SELECT EXISTS(SELECT 1 FROM canvases WHERE id = ?1 AND deleted_at IS NULL)", canvas_id);
    VELMORA_TRY(live);
    if (*live == 0) return core::fail(std::string(kCanvasNotFoundText));
    return 0;
  }

  const std::int64_t t = now();
  auto tx = Transaction::begin(db_, sqlite::TransactionKind::Immediate);
  VELMORA_TRY(tx);
  // The canvas's time, stamped first: that it changed is the check that the
  // canvas is live, made inside the transaction (a missing canvas rolls back).
  auto bumped =
      statements.run("UPDATE canvases SET updated_at = ?2 WHERE id = ?1 AND deleted_at IS NULL", canvas_id, t);
  VELMORA_TRY(bumped);
  if (*bumped == 0) return core::fail(std::string(kCanvasNotFoundText));
  std::vector<std::string> written;
  if (full_sync) written.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    // A synchronised item without a z-index stacks by its place in the list;
    // a patched one keeps the z-index its node has.
    auto fallback = full_sync ? core::Result<std::int64_t>(static_cast<std::int64_t>(i))
                              : patch_fallback_z_index(statements, canvas_id, items[i]);
    VELMORA_TRY(fallback);
    auto node_id = library::migrate_canvas_items_to_nodes(statements, canvas_id, items[i], t, *fallback);
    VELMORA_TRY(node_id);
    if (full_sync) written.push_back(std::move(*node_id));
  }
  if (full_sync) {
    VELMORA_TRY(retire_other_nodes(db_, canvas_id, written, t));
  }
  VELMORA_TRY(tx->commit());
  return static_cast<std::uint64_t>(items.size());
}

}  // namespace velmora::canvas
