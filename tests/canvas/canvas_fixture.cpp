/*
 * Puts a repository on a freshly opened library database, clears the seeded canvas and gives tests
 * direct access to rows. The insert helpers go through the repository's own connection but skip
 * its checks, so a test can set up states such as deleted nodes or unreadable metadata in one
 * step. Failed setup throws, which ends the test at once instead of letting later expectations run
 * on missing rows.
 */
#include "canvas/canvas_fixture.hpp"

#include "canvas/canvas_rows.hpp"

namespace velmora::canvas::testing {

CanvasDbTest::CanvasDbTest() {
  repo_.emplace(env(), open_db());
  if (auto cleared = repo_->connection().run("DELETE FROM canvases"); !cleared) throw std::runtime_error(cleared.error());
}

CanvasRecord CanvasDbTest::create(const std::string& name, const CanvasScope& in) {
  return test::ok(repo().create_canvas(in, name));
}

void CanvasDbTest::insert_canvas(const std::string& id, std::int64_t sort_order, bool active, std::int64_t last_opened,
                                 std::int64_t updated) {
  // The id also serves as the name, and the row is never a snapshot. `created_at` follows the
  // clock, while the update and open times are the caller's.
  auto inserted = db().run(
      "INSERT INTO canvases (id, project_id, library_id, name, description, sort_order, is_active, is_snapshot, "
      "created_at, updated_at, last_opened_at) VALUES (?1, 'default', 'default', ?1, '', ?2, ?3, 0, ?4, ?5, ?6)",
      id, sort_order, std::int64_t{active ? 1 : 0}, now(), updated, last_opened);
  if (!inserted) throw std::runtime_error(inserted.error());
}

void CanvasDbTest::insert_node(const std::string& id, const std::string& canvas_id, double x, double y, double w,
                               double h, std::int64_t z, std::optional<std::string> metadata,
                               std::optional<std::int64_t> deleted_at, std::optional<std::string> asset_id) {
  // Both time columns share ?9, the current clock time, so a test that needs nodes of different
  // age must advance the clock between inserts. An empty optional is stored as NULL.
  auto inserted = db().run(
      "INSERT INTO canvas_nodes (id, canvas_id, asset_id, x, y, width, height, rotation, z_index, created_at, "
      "updated_at, deleted_at, metadata_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 0, ?8, ?9, ?9, ?10, ?11)",
      id, canvas_id, asset_id, x, y, w, h, z, now(), deleted_at, metadata);
  if (!inserted) throw std::runtime_error(inserted.error());
}

CanvasRecord CanvasDbTest::record(const std::string& id) {
  // Trashed canvases are included so that tests can inspect a row after it was deleted.
  auto loaded = test::ok(load_canvas_record(db(), id, Trash::Included));
  if (!loaded) throw std::runtime_error("no canvas " + id);
  return *loaded;
}

std::int64_t CanvasDbTest::count(const std::string& sql) { return library::testing::query_int(db(), sql); }

}  // namespace velmora::canvas::testing
