// The canvases of a scope: listing, creation, renaming, the trash and the
// order of the list.
#include <unordered_set>

#include "canvas/canvas_ids.hpp"
#include "canvas/canvas_rows.hpp"
#include "canvas/sqlite_canvas_repository.hpp"
#include "core/result.hpp"
#include "library/library_database.hpp"
#include "sqlite/transaction.hpp"

namespace velmora::canvas {

namespace {

using sqlite::Transaction;

constexpr std::string_view kDefaultNotCreatedText = "default canvas was not created";
constexpr std::string_view kNotInTrashText = "canvas is not in trash";
constexpr std::string_view kNotDeletedText = "canvas was not deleted";
constexpr std::string_view kBadOrderText = "Canvas order must contain each active canvas exactly once";

}  // namespace

// The connection is moved into the repository, and the methods below run their statements on it
// through db_. When the database cannot be opened, the error goes back before a repository is
// built.
core::Result<SqliteCanvasRepository> SqliteCanvasRepository::open(const library::LibraryEnv& env) {
  auto db = library::open_library_db(env);
  VELMORA_TRY(db);
  return SqliteCanvasRepository(env, std::move(*db));
}

// Answers the live canvas to show first: the active one, then the one opened last, updated last or
// lowest in the order. A new row is written only when the scope has no live canvas, so a scope
// whose canvases are all in the trash gets a fresh default.
core::Result<CanvasRecord> SqliteCanvasRepository::ensure_default_canvas(const CanvasScope& scope) {
  auto preferred = query_canvas_records(db_,
                                        "WHERE project_id = ?1 AND library_id = ?2 AND deleted_at IS NULL "
                                        "ORDER BY is_active DESC, last_opened_at DESC, updated_at DESC, sort_order ASC "
                                        "LIMIT 1",
                                        scope.project_id, scope.library_id);
  VELMORA_TRY(preferred);
  if (!preferred->empty()) return std::move(preferred->front());

  const std::int64_t t = now();
  const std::string id = default_canvas_id(scope, now());
  VELMORA_TRY(insert_default_canvas(db_, id, scope, t, true));
  // Read back so the caller gets the row as the database holds it. The result wraps an optional:
  // the first check passes on a database error, the second turns a missing row into a failure.
  auto created = load_canvas_record(db_, id);
  VELMORA_TRY(created);
  if (!*created) return core::fail(std::string(kDefaultNotCreatedText));
  return std::move(**created);
}

// Listing can write: the default canvas is made first when the scope has no live one. created_at
// settles the order of canvases that share a sort_order.
core::Result<CanvasList> SqliteCanvasRepository::list_canvases(const CanvasScope& scope) {
  VELMORA_TRY(ensure_default_canvas(scope));
  return query_canvas_records(db_,
                              "WHERE project_id = ?1 AND library_id = ?2 AND deleted_at IS NULL "
                              "ORDER BY sort_order ASC, created_at ASC",
                              scope.project_id, scope.library_id);
}

// Unlike list_canvases this makes no default canvas, and an empty trash gives an empty list. The
// latest deletion comes first.
core::Result<CanvasList> SqliteCanvasRepository::list_deleted_canvases(const CanvasScope& scope) {
  return query_canvas_records(db_,
                              "WHERE project_id = ?1 AND library_id = ?2 AND deleted_at IS NOT NULL "
                              "ORDER BY deleted_at DESC, updated_at DESC",
                              scope.project_id, scope.library_id);
}

core::Result<std::optional<CanvasRecord>> SqliteCanvasRepository::get_canvas(const std::string& id) {
  return load_canvas_record(db_, id);
}

core::Result<CanvasRecord> SqliteCanvasRepository::create_canvas(const CanvasScope& scope, const std::string& name) {
  // The name is checked before anything is written, so a refused name does not leave a new default
  // canvas behind.
  auto trimmed = trimmed_canvas_name(name);
  VELMORA_TRY(trimmed);
  // No transaction: a default canvas made here stays when a later step fails.
  VELMORA_TRY(ensure_default_canvas(scope));

  const std::int64_t t = now();
  const std::string id = make_canvas_id(kCanvasIdPrefix, *trimmed, now());
  // Asked for after ensure_default_canvas, so a default canvas made just now is already in the
  // table when the next position is worked out.
  auto sort_order = next_canvas_sort_order(db_, scope);
  VELMORA_TRY(sort_order);
  std::string sql = "INSERT INTO canvases (";
  // The fourteen values stand in the order of kCanvasColumns; a column added or moved there needs
  // the same change here. ?6 is bound once and used three times, so three columns start with the
  // same time.
  sql.append(kCanvasColumns).append(") VALUES (?1, ?2, ?3, ?4, '', NULL, ?5, 0, 0, NULL, ?6, ?6, ?6, NULL)");
  VELMORA_TRY(db_.run(sql, id, scope.project_id, scope.library_id, *trimmed, *sort_order, t));

  auto created = load_canvas_record(db_, id);
  VELMORA_TRY(created);
  if (!*created) return core::fail(std::string(kCreatedCanvasNotFoundText));
  return std::move(**created);
}

core::Result<std::optional<CanvasRecord>> SqliteCanvasRepository::rename_canvas(const std::string& id,
                                                                                const std::string& name) {
  auto trimmed = trimmed_canvas_name(name);
  VELMORA_TRY(trimmed);
  // An unknown id or a canvas in the trash matches no row, which is not an error here; the caller
  // learns the outcome from the record loaded afterwards.
  VELMORA_TRY(db_.run("UPDATE canvases SET name = ?2, updated_at = ?3 WHERE id = ?1 AND deleted_at IS NULL", id,
                      *trimmed, now()));
  return load_canvas_record(db_, id);
}

core::Result<std::optional<CanvasRecord>> SqliteCanvasRepository::restore_canvas(const std::string& id) {
  // A canvas comes back inactive: its scope kept an active canvas meanwhile.
  VELMORA_TRY(db_.run(
      "UPDATE canvases SET deleted_at = NULL, updated_at = ?2, is_active = 0 WHERE id = ?1 AND deleted_at IS NOT NULL",
      id, now()));
  // The update passes over a canvas that is already live, so a needless restore does not clear its
  // is_active flag.
  return load_canvas_record(db_, id);
}

core::Result<PurgeOutcome> SqliteCanvasRepository::permanently_delete_canvas(const std::string& id) {
  // Trash::Included is needed because the canvas to delete should be in the trash. Loading it
  // first also lets an unknown id and a live canvas fail with different texts.
  auto record = load_canvas_record(db_, id, Trash::Included);
  VELMORA_TRY(record);
  if (!*record) return core::fail(std::string(kCanvasNotFoundText));
  if (!(*record)->deleted_at) return core::fail(std::string(kNotInTrashText));

  // An immediate transaction takes SQLite's write lock at once, so no other connection can change
  // the canvas between the two deletes.
  auto tx = Transaction::begin(db_, sqlite::TransactionKind::Immediate);
  VELMORA_TRY(tx);
  auto nodes = db_.run("DELETE FROM canvas_nodes WHERE canvas_id = ?1", id);
  VELMORA_TRY(nodes);
  // The trash condition is tested again under the lock, since the record above was loaded before
  // the transaction began.
  auto canvases = db_.run("DELETE FROM canvases WHERE id = ?1 AND deleted_at IS NOT NULL", id);
  VELMORA_TRY(canvases);
  // The canvas left the trash after it was loaded: keep its nodes.
  if (*canvases == 0) return core::fail(std::string(kNotDeletedText));
  VELMORA_TRY(tx->commit());
  return PurgeOutcome{id, *nodes};
}

// Uses the same conditions as list_deleted_canvases, so it counts the rows that method would list;
// an empty trash gives 0.
core::Result<std::int64_t> SqliteCanvasRepository::get_canvas_trash_count(const CanvasScope& scope) {
  return db_.query_value<std::int64_t>(
      "SELECT COUNT(*) FROM canvases WHERE project_id = ?1 AND library_id = ?2 AND deleted_at IS NOT NULL",
      scope.project_id, scope.library_id);
}

core::Result<CanvasList> SqliteCanvasRepository::reorder_canvases(const CanvasScope& scope,
                                                                  const std::vector<std::string>& ids) {
  auto current = list_canvases(scope);
  if (!current) return current;
  std::unordered_set<std::string> live;
  for (const CanvasRecord& record : *current) live.insert(record.id);
  const std::unordered_set<std::string> given(ids.begin(), ids.end());
  // Comparing the sets finds missing and foreign ids, but a repeated id vanishes in a set, so the
  // sizes are compared too. With live canvases a and b, the list a, b, a gives equal sets but 2
  // against 3, and is refused.
  if (given != live || given.size() != ids.size()) return core::fail(std::string(kBadOrderText));

  auto tx = Transaction::begin(db_, sqlite::TransactionKind::Immediate);
  VELMORA_TRY(tx);
  // The scope and trash conditions are repeated here, so a canvas trashed since the check matches
  // no row and keeps its sort_order.
  auto stmt = db_.prepare(
      "UPDATE canvases SET sort_order = ?1 WHERE id = ?2 AND project_id = ?3 AND library_id = ?4 AND deleted_at IS NULL");
  VELMORA_TRY(stmt);
  // The place in the list becomes the sort_order, counted from 0: c, a, b stores 0 for c, 1 for a
  // and 2 for b.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    VELMORA_TRY(stmt->bind_all(static_cast<std::int64_t>(i), ids[i], scope.project_id, scope.library_id));
    VELMORA_TRY(stmt->execute());
    // SQLite takes no new bindings on a statement that has been stepped until it is reset, so the
    // next round depends on this.
    VELMORA_TRY(stmt->reset());
  }
  VELMORA_TRY(tx->commit());
  return list_canvases(scope);
}

}  // namespace velmora::canvas
