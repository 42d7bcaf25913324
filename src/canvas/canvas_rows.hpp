#pragma once
// Statements on `canvases` that several canvas operations share: loading one
// record, listing records, the next sort order, inserting a scope's default
// canvas and moving the active flag within a scope.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "canvas/canvas_record.hpp"
#include "canvas/canvas_repository.hpp"
#include "canvas/canvas_scope.hpp"
#include "core/result.hpp"
#include "library/row_readers.hpp"
#include "sqlite/connection.hpp"

namespace velmora::canvas {

using sqlite::Connection;

enum class Trash { Excluded, Included };

// The canvas with that id (a live one only, unless the trash is included).
core::Result<std::optional<CanvasRecord>> load_canvas_record(const Connection& db, std::string_view id,
                                                             Trash trash = Trash::Excluded);

// "SELECT <the fourteen columns> FROM canvases " + `tail`, bound to the
// arguments; every row as a record, or the first failure.
template <class... Args>
core::Result<CanvasList> query_canvas_records(const Connection& db, std::string_view tail, const Args&... args) {
  std::string sql = "SELECT ";
  sql.append(kCanvasColumns).append(" FROM canvases ").append(tail);
  auto stmt = db.prepare(sql);
  VELMORA_TRY(stmt);
  VELMORA_TRY(stmt->bind_all(args...));
  return stmt->collect_rows(canvas_record_from_row);
}

// One more than the largest sort order of the scope, trash included; 0 in a
// scope without rows.
core::Result<std::int64_t> next_canvas_sort_order(const Connection& db, const CanvasScope& scope);

// The id of a new default canvas of the scope, made at time `t`.
std::string default_canvas_id(const CanvasScope& scope, std::int64_t t);

// Inserts the scope's "默认画布" under `id`, with sort order 0 and all three
// times `t`.
core::Result<void> insert_default_canvas(const Connection& db, std::string_view id, const CanvasScope& scope,
                                         std::int64_t t, bool active);

// Gives `id` the active flag and last_opened_at `t` among the live canvases
// of the scope, clears the flag on the others and stamps them all updated at `t`.
core::Result<void> activate_canvas_in_scope(const Connection& db, std::string_view id, const CanvasScope& scope,
                                            std::int64_t t);

// A live canvas of the scope other than `excluded`: the most recently opened,
// then the most recently updated, then the lowest sort order.
core::Result<std::optional<std::string>> pick_successor_canvas_id(const Connection& db, const CanvasScope& scope,
                                                                  std::string_view excluded);

// The trimmed name, or "canvas name cannot be empty".
core::Result<std::string> trimmed_canvas_name(std::string_view name);

inline constexpr std::string_view kCanvasNotFoundText = "canvas not found";
inline constexpr std::string_view kEmptyCanvasNameText = "canvas name cannot be empty";
inline constexpr std::string_view kCreatedCanvasNotFoundText = "created canvas not found";

}  // namespace velmora::canvas
