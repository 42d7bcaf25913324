#pragma once
// The canvas store behind the canvas commands: canvases of a scope, their
// trash and active flag, copies, and the nodes on a canvas. One
// implementation, SqliteCanvasRepository, answers on a connection to
// `library.db` that it owns for one command.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "canvas/canvas_record.hpp"
#include "canvas/canvas_scope.hpp"
#include "core/json/json.hpp"
#include "core/json/prewritten.hpp"
#include "core/result.hpp"
#include "library/asset_records.hpp"

namespace velmora::canvas {

using CanvasList = std::vector<CanvasRecord>;
using NodeItems = std::vector<core::Json>;
// Node items read back: the stored JSON of each row, written unchanged.
using NodeItemList = core::JsonArrayText;

class CanvasRepository {
 public:
  virtual ~CanvasRepository() = default;

  // Scope arguments arrive as the caller sent them and are normalised inside.
  virtual core::Result<CanvasList> reorder_canvases(const CanvasScope& scope, const std::vector<std::string>& ids) = 0;
  virtual core::Result<CanvasList> list_canvases(const CanvasScope& scope) = 0;
  virtual core::Result<CanvasList> list_deleted_canvases(const CanvasScope& scope) = 0;
  virtual core::Result<std::optional<CanvasRecord>> get_canvas(const std::string& id) = 0;
  virtual core::Result<CanvasRecord> create_canvas(const CanvasScope& scope, const std::string& name) = 0;
  virtual core::Result<CanvasRecord> duplicate_canvas(const std::string& id, const std::string& new_name) = 0;
  virtual core::Result<CanvasRecord> save_canvas_snapshot(const std::string& id, const std::string& snapshot_name) = 0;
  virtual core::Result<std::optional<CanvasRecord>> rename_canvas(const std::string& id, const std::string& name) = 0;
  virtual core::Result<SoftDeleteOutcome> soft_delete_canvas(const std::string& id) = 0;
  virtual core::Result<std::optional<CanvasRecord>> restore_canvas(const std::string& id) = 0;
  virtual core::Result<PurgeOutcome> permanently_delete_canvas(const std::string& id) = 0;
  virtual core::Result<std::int64_t> get_canvas_trash_count(const CanvasScope& scope) = 0;
  virtual core::Result<CanvasRecord> set_active_canvas(const CanvasScope& scope, const std::string& id) = 0;
  virtual core::Result<CanvasRecord> get_active_canvas(const CanvasScope& scope) = 0;
  virtual core::Result<NodeItemList> list_canvas_node_items(const std::string& canvas_id) = 0;
  virtual core::Result<NodeItemList> query_canvas_nodes_in_viewport(const library::ViewportOptions& options) = 0;
  virtual core::Result<std::uint64_t> sync_canvas_node_items(const std::string& canvas_id, const NodeItems& items) = 0;
  virtual core::Result<std::uint64_t> patch_canvas_node_items(const std::string& canvas_id, const NodeItems& items) = 0;
};

}  // namespace velmora::canvas
