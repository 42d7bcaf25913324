// The davore's canvas state and view files: loading with recovery, the view
// merge, the empty-save guard and view saves tied to the last saved canvas.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "canvas/state_documents.hpp"
#include "canvas/state_files.hpp"
#include "canvas/state_recovery.hpp"
#include "core/json/record.hpp"
#include "library/library_fixture.hpp"

namespace velmora::canvas {
namespace {

namespace fs = std::filesystem;
using library::testing::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Each test works in its own library folder, building the state file, the view file, backups and
// database rows only as needed, since loading and saving behave differently depending on which of
// them exist.
class StateFilesTest : public library::testing::LibraryTest {
 protected:
  // Throws on failure so that tests can use the state directly. Tests that expect an error call
  // `load_canvas_state` themselves.
  core::Json load() {
    auto state = load_canvas_state(env());
    if (!state) throw std::runtime_error(state.error());
    return std::move(*state);
  }
  void write_backup(const std::string& folder, const core::Json& state, std::int64_t age_seconds) {
    const fs::path backup = dir() / "json_backups" / folder;
    fs::create_directories(backup);
    const fs::path file = backup / "davore_canvas.json";
    // The temporary stream closes at the end of this statement, before the file time is set; a
    // later flush would overwrite that time.
    std::ofstream(file) << core::write_json(state);
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::seconds(age_seconds));
  }
  // Writes to canvas `default`, the one recovery and the empty-save guard look at. The geometry
  // goes into both the columns and the metadata so that the two agree. Opening the database here
  // also creates `library.db` if it isn't there yet.
  void add_legacy_node(double x, double y, double w, double h, std::optional<std::int64_t> deleted_at = {}) {
    auto db = open_db();
    const std::string id = "node-" + std::to_string(++nodes_);
    ASSERT_TRUE(db.run("INSERT INTO canvas_nodes (id, canvas_id, x, y, width, height, z_index, created_at, deleted_at, "
                       "metadata_json) VALUES (?1, 'default', ?2, ?3, ?4, ?5, 0, 0, ?6, ?7)",
                       id, x, y, w, h, deleted_at,
                       core::write_json(json(R"({"x":)" + std::to_string(x) + R"(,"y":)" + std::to_string(y) +
                                             R"(,"width":)" + std::to_string(w) + R"(,"height":)" +
                                             std::to_string(h) + "}"))));
  }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir())) names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
  }
  // A view that passes every check, so a test can spoil one field at a time and know which one
  // caused the refusal.
  static core::Json valid_view(const std::string& canvas = "c1", std::int64_t updated = 100) {
    return json(R"({"activeCanvasId":")" + canvas + R"(","scale":1.5,"size":{"width":3000,"height":2000},)" +
                R"("scroll":{"left":0,"top":12.5},"updatedAt":)" + std::to_string(updated) + "}");
  }

  // Shared by state saves, which set it, and view saves, which compare against it. It starts
  // without an id in each test.
  LastSavedCanvasId last_saved_;
  // Numbers the legacy nodes so that repeated inserts in one test get different ids.
  int nodes_ = 0;
};

TEST_F(StateFilesTest, NothingAnywhereLoadsAsAnEmptyObject) {
  EXPECT_EQ(load(), core::Json::object());
  // Looking for something to recover must not create a database as a side effect.
  EXPECT_FALSE(fs::exists(dir() / "library.db"));
}

TEST_F(StateFilesTest, EmptyStateIsReplacedByTheNewestBackupWithItems) {
  write_json_file("davore_canvas.json", json(R"({"items":[],"activeCanvasId":"c1"})"));
  // The folder names sort in a different order from the file ages, so choosing by name would pick
  // the wrong backup.
  write_backup("migration_b_older", json(R"({"items":[{"x":0}],"activeCanvasId":"old"})"), 100);
  write_backup("migration_a_newer",
               json(R"({"items":[{"x":100,"y":50,"width":300,"height":20},{"x":-40,"y":900}],"activeCanvasId":"b1",)"
                    R"("size":{"width":1000,"height":30000},"scale":0.5})"),
               10);
  // The newest of the three, but it holds no items and must be passed over.
  write_backup("migration_c_empty", json(R"({"items":[]})"), 1);
  const core::Json state = load();
  EXPECT_EQ(state.at("activeCanvasId"), "b1");
  EXPECT_EQ(state.at("recoveredFrom"), (dir() / "json_backups" / "migration_a_newer" / "davore_canvas.json").string());
  // right = 400 and bottom = 901: width grows to 1200, height keeps its 30000.
  EXPECT_EQ(state.at("size").at("width").get<double>(), 1200.0);
  EXPECT_EQ(state.at("size").at("height").get<double>(), 30000.0);
  EXPECT_EQ(state.at("scale"), 0.5);
}

TEST_F(StateFilesTest, DatabaseNodesOfTheLegacyCanvasRebuildAZoomedOutState) {
  add_legacy_node(1000, 500, 200, 100);
  const core::Json state = load();
  EXPECT_EQ(state.at("recoveredFrom"), "sqlite_canvas_nodes");
  EXPECT_EQ(state.at("scale"), 0.2);
  // At scale 0.2 the node's left edge, 1000, falls at 200, so a scroll of 40 leaves 160 in front
  // of it. Its top edge, 500, falls at 100, which is less than that, so the scroll stops at 0 and
  // doesn't go negative.
  EXPECT_EQ(state.at("scroll").at("left").get<double>(), 40.0);
  EXPECT_EQ(state.at("scroll").at("top").get<double>(), 0.0);
  // The node ends at 1200, and even with 800 added that is far below 20000, which acts as the
  // smallest size of a rebuilt canvas.
  EXPECT_EQ(state.at("size").at("width").get<double>(), 20000.0);
  EXPECT_EQ(state.at("size").at("height").get<double>(), 20000.0);
  EXPECT_EQ(state.at("updatedAt"), clock().now_unix_millis());
  EXPECT_EQ(state.at("items").size(), 1u);

  add_legacy_node(30000, 0, 500, 10, 99);  // soft-deleted rows are recovered too
  // Now the furthest right edge is 30000 + 500 = 30500, and adding 800 gives 31300, past the
  // minimum.
  EXPECT_EQ(load().at("size").at("width").get<double>(), 31300.0);
}

TEST_F(StateFilesTest, MeasureCountsOddItemsAsUnitSquaresAtTheOrigin) {
  // The width 0.5 is raised to 1, so right is 10 + 1 = 11. The empty object, the number and the
  // item with a text `x` each span 0 to 1 on both axes, which sets left to 0 and bottom to 1; the
  // first item's own bottom is only -5 + 1 = -4.
  const ItemBounds bounds = measure_items(json(R"([{"x":10,"y":-5,"width":0.5},{},7,{"x":"far"}])"));
  EXPECT_EQ(bounds.right, 11.0);
  EXPECT_EQ(bounds.bottom, 1.0);
  EXPECT_EQ(bounds.left, 0.0);
  EXPECT_EQ(bounds.top, -5.0);
}

TEST_F(StateFilesTest, ViewOfTheSameCanvasReplacesTheStateViewUnlessOlder) {
  const core::Json base = json(R"({"activeCanvasId":"c1","items":[{"id":"a"}],"scale":1,"updatedAt":100})");
  write_json_file("davore_canvas.json", base);
  // Equal times count as not older, so the view wins the tie.
  write_json_file("davore_canvas_view.json", valid_view("c1", 100));
  core::Json merged = load();
  EXPECT_EQ(merged.at("scale"), 1.5);
  EXPECT_EQ(merged.at("scroll").at("top"), 12.5);
  EXPECT_EQ(merged.at("updatedAt"), 100);

  // One view is a single unit too old; the other is much newer but belongs to another canvas.
  // Either way the state must load exactly as stored.
  for (const core::Json& view : {valid_view("c1", 99), valid_view("c2", 500)}) {
    write_json_file("davore_canvas_view.json", view);
    EXPECT_EQ(load(), base) << view.dump();
  }
}

TEST_F(StateFilesTest, ViewValidityFollowsEachLimit) {
  EXPECT_TRUE(is_valid_canvas_view(valid_view()));
  // Each entry breaks one rule: the time must be a positive whole number that fits in 64 signed
  // bits (9223372036854775808 is one too many), the scale and size have upper limits, scrolling
  // can't be negative, and a view may not carry items.
  const std::pair<const char*, const char*> changes[] = {
      {"/updatedAt", "100.5"},         {"/updatedAt", "0"},
      {"/updatedAt", "9223372036854775808"},
      {"/scale", "0"},                 {"/scale", "100.01"},
      {"/scroll/left", "-1"},          {"/size/width", "1000000.5"},
      {"/size/height", "0"},           {"/activeCanvasId", "\"\""},
      {"/activeCanvasId", "7"},        {"/items", "[]"},
      {"/size", "[]"},
  };
  for (const auto& [pointer, value] : changes) {
    core::Json view = valid_view();
    // Assigning through a JSON pointer replaces an existing field or adds a missing one, which is
    // how `/items` gets into the view.
    view[core::Json::json_pointer(pointer)] = json(value);
    EXPECT_FALSE(is_valid_canvas_view(view)) << pointer << " = " << value;
  }
  // 200 characters is the longest accepted canvas id; 201 is one over.
  core::Json long_id = valid_view(std::string(201, 'x'));
  EXPECT_FALSE(is_valid_canvas_view(long_id));
  EXPECT_TRUE(is_valid_canvas_view(valid_view(std::string(200, 'x'))));
  core::Json extra = valid_view();
  // Unknown keys are tolerated, and a width of exactly 1000000 is still allowed, while 1000000.5
  // was refused above.
  extra["zoomMode"] = "fit";
  extra["size"]["width"] = 1000000;
  EXPECT_TRUE(is_valid_canvas_view(extra));
  EXPECT_FALSE(is_valid_canvas_view(core::Json::object()));
}

TEST_F(StateFilesTest, UnreadableStateFileCountsAsEmptyButBrokenJsonFails) {
  // A directory under the file's name makes reading fail without the content being wrong, and that
  // is treated like a missing file. Content that was read but doesn't parse is reported instead,
  // so damage isn't mistaken for an empty canvas.
  fs::create_directories(dir() / "davore_canvas.json");
  EXPECT_EQ(load(), core::Json::object());
  fs::remove(dir() / "davore_canvas.json");
  write_file("davore_canvas.json", "{\"items\": [");
  auto broken = load_canvas_state(env());
  ASSERT_FALSE(broken);
  EXPECT_THAT(broken.error(), HasSubstr("line 1 column"));
}

TEST_F(StateFilesTest, EmptySaveIsDivertedWhileTheLegacyCanvasHasRows) {
  write_json_file("davore_canvas.json", json(R"({"items":[{"id":"keep"}]})"));
  // The row is soft-deleted, yet it is enough to trigger the guard.
  add_legacy_node(0, 0, 10, 10, 5);
  const core::Json empty = json(R"({"items":[],"activeCanvasId":"c1"})");
  // The call reports success although the main file isn't touched, so a caller can't tell from the
  // result that the save went elsewhere.
  ASSERT_TRUE(write_canvas_state(env(), empty, last_saved_));
  EXPECT_EQ(json(read_file("davore_canvas.json")), json(R"({"items":[{"id":"keep"}]})"));
  const std::string side = "davore_canvas.empty-save-blocked." + std::to_string(clock().now_unix_millis()) + ".json";
  EXPECT_EQ(read_file(side), R"({"activeCanvasId":"c1","items":[]})");
  // The first `*` unwraps the lock result and the second reads the guarded value. A diverted save
  // must not register its canvas, or view saves would be accepted for a state that was never
  // stored.
  EXPECT_EQ(**last_saved_.lock(), std::nullopt);
}

// There is no database row here, so the backup alone must trigger the guard. The main file stays
// absent and isn't created empty.
TEST_F(StateFilesTest, EmptySaveIsDivertedWhileABackupHasItems) {
  write_backup("migration_1", json(R"({"items":[{"x":1}]})"), 5);
  ASSERT_TRUE(write_canvas_state(env(), json(R"({"items":[]})"), last_saved_));
  EXPECT_FALSE(fs::exists(dir() / "davore_canvas.json"));
}

TEST_F(StateFilesTest, EmptySaveWithNothingToProtectIsWritten) {
  ASSERT_TRUE(write_canvas_state(env(), json(R"({"items":[],"activeCanvasId":"c1"})"), last_saved_));
  EXPECT_EQ(read_file("davore_canvas.json"), R"({"activeCanvasId":"c1","items":[]})");
  // A save that reaches the main file also records its canvas id, which opens the way for view
  // saves.
  EXPECT_EQ(**last_saved_.lock(), "c1");
}

TEST_F(StateFilesTest, SaveReplacesTheFileInsteadOfRewritingIt) {
  write_json_file("davore_canvas.json", json(R"({"items":[{"id":"old"}]})"));
  // A reader that opened the old file keeps reading the old content whole.
  std::ifstream reader(dir() / "davore_canvas.json");
  ASSERT_TRUE(write_canvas_state(env(), json(R"({"items":[{"id":"new","b":1,"a":2}],"activeCanvasId":"c1"})"),
                                 last_saved_));
  // Read only after the save. Had the file been rewritten in place, the open stream would now
  // deliver the new content or a mixture.
  std::stringstream old_content;
  old_content << reader.rdbuf();
  EXPECT_EQ(old_content.str(), R"({"items":[{"id":"old"}]})");
  // Keys are sorted at every level, including inside the items, so equal states give identical
  // files.
  EXPECT_EQ(read_file("davore_canvas.json"), R"({"activeCanvasId":"c1","items":[{"a":2,"b":1,"id":"new"}]})");
  // Whatever the save used on the way to replacing the file, nothing of it may remain in the
  // folder.
  EXPECT_THAT(files(), ::testing::ElementsAre("davore_canvas.json"));
}

TEST_F(StateFilesTest, ViewsAreWrittenOnlyForTheCanvasSavedLast) {
  // No state has been saved yet, so the view is dropped, and the call still succeeds. Skipping a
  // view is normal, not an error.
  ASSERT_TRUE(write_canvas_view(env(), valid_view("c1"), last_saved_));
  EXPECT_FALSE(fs::exists(dir() / "davore_canvas_view.json"));

  ASSERT_TRUE(write_canvas_state(env(), json(R"({"items":[{"id":"a"}],"activeCanvasId":"c1"})"), last_saved_));
  ASSERT_TRUE(write_canvas_view(env(), valid_view("c2"), last_saved_));
  EXPECT_FALSE(fs::exists(dir() / "davore_canvas_view.json"));
  ASSERT_TRUE(write_canvas_view(env(), valid_view("c1"), last_saved_));
  EXPECT_EQ(read_file("davore_canvas_view.json"),
            core::write_json(valid_view("c1"), core::JsonStyle::Compact, core::KeyOrder::Ascending));

  // A state without a canvas id stops view writes again.
  ASSERT_TRUE(write_canvas_state(env(), json(R"({"items":[{"id":"a"}]})"), last_saved_));
  ASSERT_TRUE(write_canvas_view(env(), valid_view("c1", 999), last_saved_));
  // The refused view had time 999, so finding 100 proves that the earlier file was left alone.
  EXPECT_EQ(json(read_file("davore_canvas_view.json")).at("updatedAt"), 100);
}

TEST_F(StateFilesTest, APoisonedLastSavedIdFailsBothSaves) {
  {
    // The inner block releases the guard before the saves below take the same lock; the poison
    // mark outlasts it.
    auto guard = last_saved_.lock();
    ASSERT_TRUE(guard);
    guard->poison();
  }
  // An error from this call doesn't mean that nothing was stored: the state file is already in
  // place when recording the canvas id fails.
  auto state = write_canvas_state(env(), json(R"({"items":[{"id":"a"}],"activeCanvasId":"c1"})"), last_saved_);
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error(), "poisoned lock: another task failed inside");
  EXPECT_TRUE(fs::exists(dir() / "davore_canvas.json"));  // written before the lock was needed
  auto view = write_canvas_view(env(), valid_view(), last_saved_);
  ASSERT_FALSE(view);
  EXPECT_EQ(view.error(), "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace velmora::canvas
