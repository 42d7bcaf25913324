#pragma once
// The canvas store on `library.db`. Its parts: sqlite_canvas_rows.cpp (the
// canvases of a scope, trash and order), sqlite_canvas_active.cpp (the active
// canvas and soft deletion), sqlite_canvas_copies.cpp (duplicates and
// snapshots) and sqlite_canvas_nodes.cpp (the nodes of a canvas).
//
// Each step that writes reads the clock once and stamps every column it
// fills with that reading. Operations made of several statements run in one
// deferred transaction that is rolled back when they fail.
#include "canvas/canvas_repository.hpp"
#include "library/library_env.hpp"
#include "sqlite/connection.hpp"
#include "sqlite/statement_cache.hpp"

namespace velmora::canvas {

class SqliteCanvasRepository final : public CanvasRepository {
 public:
  SqliteCanvasRepository(library::LibraryEnv env, sqlite::Connection db) : env_(std::move(env)), db_(std::move(db)) {}
  SqliteCanvasRepository(SqliteCanvasRepository&& other) noexcept
      : env_(std::move(other.env_)),
        db_(std::move(other.db_)),
        node_statements_(std::move(other.node_statements_), db_) {}
  SqliteCanvasRepository& operator=(SqliteCanvasRepository&&) = delete;

  // A repository on a new connection from open_library_db, or its error text.
  static core::Result<SqliteCanvasRepository> open(const library::LibraryEnv& env);

  core::Result<CanvasList> reorder_canvases(const CanvasScope& scope, const std::vector<std::string>& ids) override;
  core::Result<CanvasList> list_canvases(const CanvasScope& scope) override;
  core::Result<CanvasList> list_deleted_canvases(const CanvasScope& scope) override;
  core::Result<std::optional<CanvasRecord>> get_canvas(const std::string& id) override;
  core::Result<CanvasRecord> create_canvas(const CanvasScope& scope, const std::string& name) override;
  core::Result<CanvasRecord> duplicate_canvas(const std::string& id, const std::string& new_name) override;
  core::Result<CanvasRecord> save_canvas_snapshot(const std::string& id, const std::string& snapshot_name) override;
  core::Result<std::optional<CanvasRecord>> rename_canvas(const std::string& id, const std::string& name) override;
  core::Result<SoftDeleteOutcome> soft_delete_canvas(const std::string& id) override;
  core::Result<std::optional<CanvasRecord>> restore_canvas(const std::string& id) override;
  core::Result<PurgeOutcome> permanently_delete_canvas(const std::string& id) override;
  core::Result<std::int64_t> get_canvas_trash_count(const CanvasScope& scope) override;
  core::Result<CanvasRecord> set_active_canvas(const CanvasScope& scope, const std::string& id) override;
  core::Result<CanvasRecord> get_active_canvas(const CanvasScope& scope) override;
  core::Result<NodeItemList> list_canvas_node_items(const std::string& canvas_id) override;
  core::Result<NodeItemList> query_canvas_nodes_in_viewport(const library::ViewportOptions& options) override;
  core::Result<std::uint64_t> sync_canvas_node_items(const std::string& canvas_id, const NodeItems& items) override;
  core::Result<std::uint64_t> patch_canvas_node_items(const std::string& canvas_id, const NodeItems& items) override;

  const sqlite::Connection& connection() const { return db_; }

 private:
  std::int64_t now() const { return env_.now_millis(); }
  // The preferred live canvas of the scope, after inserting the scope's
  // default canvas when it has no live canvas.
  core::Result<CanvasRecord> ensure_default_canvas(const CanvasScope& scope);
  core::Result<CanvasRecord> copy_canvas(const std::string& id, const std::string& new_name, bool snapshot);
  core::Result<std::uint64_t> write_node_items(const std::string& canvas_id, const NodeItems& items, bool full_sync);

  library::LibraryEnv env_;
  sqlite::Connection db_;
  // The statements of node writes and the viewport query, prepared once for
  // the repository's life (after db_: finalised before the connection closes).
  sqlite::StatementCache node_statements_{db_};
};

}  // namespace velmora::canvas
