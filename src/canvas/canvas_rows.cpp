/*
 * Holds the SQL that the canvas operations build on, each function running one statement on the
 * caller's connection. None of them opens a transaction, so a caller that combines several, such
 * as picking a successor and then activating it, has to group them itself if they must succeed
 * together. Scopes are compared as exact text and must already be normalised.
 */
#include "canvas/canvas_rows.hpp"

#include "canvas/canvas_ids.hpp"
#include "core/result.hpp"
#include "core/text.hpp"

namespace velmora::canvas {

core::Result<std::optional<CanvasRecord>> load_canvas_record(const Connection& db, std::string_view id, Trash trash) {
  // With the trash excluded, a deleted canvas and an unknown id both answer an empty optional;
  // only a failed query is an error.
  auto records = query_canvas_records(
      db, trash == Trash::Included ? "WHERE id = ?1" : "WHERE id = ?1 AND deleted_at IS NULL", id);
  VELMORA_TRY(records);
  if (records->empty()) return std::optional<CanvasRecord>();
  return std::optional<CanvasRecord>(std::move(records->front()));
}

core::Result<std::int64_t> next_canvas_sort_order(const Connection& db, const CanvasScope& scope) {
  // MAX over no rows is NULL, which COALESCE turns into -1, so the first canvas gets 0; a largest
  // order of 4 gives 5.
  auto largest = db.query_value<std::int64_t>(
      "SELECT COALESCE(MAX(sort_order), -1) FROM canvases WHERE project_id = ?1 AND library_id = ?2",
      scope.project_id, scope.library_id);
  if (!largest) return largest;
  return *largest + 1;
}

std::string default_canvas_id(const CanvasScope& scope, std::int64_t t) {
  return make_canvas_id(kDefaultCanvasIdPrefix, default_canvas_seed(scope.project_id, scope.library_id), t);
}

core::Result<void> insert_default_canvas(const Connection& db, std::string_view id, const CanvasScope& scope,
                                         std::int64_t t, bool active) {
  std::string sql = "INSERT INTO canvases (";
  // The values follow kCanvasColumns position by position: ?5 is is_active, and ?6 fills the
  // created, updated and last opened times. A change to the column list needs the same change
  // here.
  sql.append(kCanvasColumns).append(") VALUES (?1, ?2, ?3, ?4, '', NULL, 0, ?5, 0, NULL, ?6, ?6, ?6, NULL)");
  auto inserted = db.run(sql, id, scope.project_id, scope.library_id, kDefaultCanvasName,
                         std::int64_t{active ? 1 : 0}, t);
  VELMORA_TRY(inserted);
  return {};
}

core::Result<void> activate_canvas_in_scope(const Connection& db, std::string_view id, const CanvasScope& scope,
                                            std::int64_t t) {
  // One UPDATE sets and clears the flag together, so two live canvases of the scope are never left
  // active by it. An `id` that is not a live canvas of the scope still succeeds but leaves none
  // active, so callers must check it first.
  auto updated = db.run(
      "UPDATE canvases SET is_active = CASE WHEN id = ?1 THEN 1 ELSE 0 END, "
      "last_opened_at = CASE WHEN id = ?1 THEN ?2 ELSE last_opened_at END, updated_at = ?2 "
      "WHERE project_id = ?3 AND library_id = ?4 AND deleted_at IS NULL",
      id, t, scope.project_id, scope.library_id);
  VELMORA_TRY(updated);
  return {};
}

core::Result<std::optional<std::string>> pick_successor_canvas_id(const Connection& db, const CanvasScope& scope,
                                                                  std::string_view excluded) {
  // activate_canvas_in_scope gives all live canvases of a scope the same updated_at, so the sort
  // order often settles a tie in last_opened_at. Empty when no other live canvas remains.
  return db.query_optional<std::string>(
      "SELECT id FROM canvases WHERE project_id = ?1 AND library_id = ?2 AND deleted_at IS NULL AND id != ?3 "
      "ORDER BY last_opened_at DESC, updated_at DESC, sort_order ASC LIMIT 1",
      scope.project_id, scope.library_id, excluded);
}

core::Result<std::string> trimmed_canvas_name(std::string_view name) {
  const std::string_view trimmed = core::trim_unicode(name);
  if (trimmed.empty()) return core::fail(std::string(kEmptyCanvasNameText));
  return std::string(trimmed);
}

}  // namespace velmora::canvas
