/*
 * Inserts canvases into the default project and finds its active one, with a single statement per
 * call. The count and the id query share one filter, so on unchanged data a count above zero means
 * that the id query finds a row.
 */
#include "core/result.hpp"
#include "library/default_scope_canvases.hpp"

namespace velmora::library {

core::Result<void> insert_scope_canvas(const sqlite::Connection& db, const ScopeCanvas& canvas, std::int64_t now) {
  auto inserted = db.run(
      "INSERT OR IGNORE INTO canvases (id, project_id, library_id, name, description, thumbnail_path, sort_order, "
      "is_active, is_snapshot, source_canvas_id, created_at, updated_at, last_opened_at, deleted_at) "
      "VALUES (?1, ?2, ?3, ?4, '', NULL, ?5, ?6, 0, NULL, ?7, ?7, ?7, NULL)",
      canvas.id, kDefaultProjectId, "default", canvas.name, canvas.sort_order, canvas.active ? 1 : 0, now);
  // Only errors are passed on: a row skipped by OR IGNORE is a success too, and the caller is not
  // told which happened.
  VELMORA_TRY(inserted);
  return {};
}

core::Result<std::int64_t> count_active_canvases(const sqlite::Connection& db) {
  return db.query_value<std::int64_t>(
      "SELECT COUNT(*) FROM canvases WHERE project_id = ?1 AND deleted_at IS NULL AND is_active = 1",
      kDefaultProjectId);
}

// Several canvases may be active at once; equal opening times are decided by the later update.
core::Result<std::string> query_active_canvas_id(const sqlite::Connection& db) {
  return db.query_value<std::string>(
      "SELECT id FROM canvases WHERE project_id = ?1 AND deleted_at IS NULL AND is_active = 1 "
      "ORDER BY last_opened_at DESC, updated_at DESC LIMIT 1",
      kDefaultProjectId);
}

}  // namespace velmora::library
