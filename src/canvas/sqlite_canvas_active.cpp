// The active canvas of a scope and the hand-over of the flag when a canvas
// goes to the trash. A scope that had an active canvas keeps one: the
// deactivation, a replacement default canvas and the new activation commit
// together.
#include "canvas/canvas_rows.hpp"
#include "canvas/sqlite_canvas_repository.hpp"
#include "core/result.hpp"
#include "sqlite/transaction.hpp"

namespace velmora::canvas {

namespace {

using sqlite::Transaction;

constexpr std::string_view kActiveCanvasNotFoundText = "active canvas not found";

}  // namespace

core::Result<CanvasRecord> SqliteCanvasRepository::set_active_canvas(const CanvasScope&, const std::string& id) {
  auto record = load_canvas_record(db_, id);
  VELMORA_TRY(record);
  if (!*record) return core::fail(std::string(kCanvasNotFoundText));
  // A canvas is always activated within its own scope, whatever scope the
  // caller named (records always carry both keys).
  const CanvasScope own{(*record)->project_id, (*record)->library_id};

  const std::int64_t t = now();
  auto tx = Transaction::begin(db_, sqlite::TransactionKind::Immediate);
  VELMORA_TRY(tx);
  VELMORA_TRY(activate_canvas_in_scope(db_, id, own, t));
  VELMORA_TRY(tx->commit());

  auto active = load_canvas_record(db_, id);
  VELMORA_TRY(active);
  if (!*active) return core::fail(std::string(kActiveCanvasNotFoundText));
  return std::move(**active);
}

core::Result<CanvasRecord> SqliteCanvasRepository::get_active_canvas(const CanvasScope& scope) {
  auto preferred = ensure_default_canvas(scope);
  if (!preferred) return preferred;
  auto active = query_canvas_records(db_,
                                     "WHERE project_id = ?1 AND library_id = ?2 AND deleted_at IS NULL "
                                     "AND is_active = 1 ORDER BY last_opened_at DESC, updated_at DESC LIMIT 1",
                                     scope.project_id, scope.library_id);
  VELMORA_TRY(active);
  if (!active->empty()) return std::move(active->front());
  // No live canvas carries the flag: the preferred one takes it.
  return set_active_canvas(scope, preferred->id);
}

core::Result<SoftDeleteOutcome> SqliteCanvasRepository::soft_delete_canvas(const std::string& id) {
  const std::int64_t t = now();
  auto tx = Transaction::begin(db_, sqlite::TransactionKind::Immediate);
  VELMORA_TRY(tx);
  auto record = load_canvas_record(db_, id);
  VELMORA_TRY(record);
  if (!*record) return core::fail(std::string(kCanvasNotFoundText));
  const CanvasScope scope{(*record)->project_id, (*record)->library_id};
  const bool was_active = (*record)->is_active;

  VELMORA_TRY(db_.run(
      "UPDATE canvases SET deleted_at = ?2, updated_at = ?2, is_active = 0 WHERE id = ?1 AND deleted_at IS NULL", id,
      t));

  SoftDeleteOutcome outcome{std::nullopt, id};
  if (was_active) {
    auto successor = pick_successor_canvas_id(db_, scope, id);
    VELMORA_TRY(successor);
    if (!*successor) {
      // The scope's last live canvas went: a new default canvas takes over.
      std::string fresh = default_canvas_id(scope, now());
      VELMORA_TRY(insert_default_canvas(db_, fresh, scope, t, false));
      *successor = std::move(fresh);
    }
    VELMORA_TRY(activate_canvas_in_scope(db_, **successor, scope, t));
    outcome.active_canvas_id = std::move(*successor);
  }
  VELMORA_TRY(tx->commit());
  return outcome;
}

}  // namespace velmora::canvas
