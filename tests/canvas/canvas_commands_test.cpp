// The canvas commands through the dispatcher, as the front end calls them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "support/files.hpp"
#include "support/test_app.hpp"
#include "canvas/commands.hpp"
#include "core/clock.hpp"
#include "core/json/record.hpp"
#include "library/json_asset_repository.hpp"
#include "library/library_fixture.hpp"

namespace velmora::canvas {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::TestApp;
using library::testing::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs the canvas commands by name in an app that has its data in a temporary folder and takes its
// time from a clock the test moves by hand.
class CanvasCommandsTest : public ::testing::Test {
 protected:
  CanvasCommandsTest() : clock_(std::make_shared<core::ManualClock>(1'700'000'000'000)), app_(test::registry_of({&bind_canvas_commands}), options()) {}

  shell::AppOptions options() {
    shell::AppOptions options = test::small_options();
    options.app_data_dir = dir_.path();
    options.clock = clock_;
    return options;
  }
  // A call without arguments sends an empty object, not null.
  core::Json ok(const std::string& command, core::Json args = core::Json::object()) {
    return app_.call_ok(command, std::move(args));
  }
  std::string error(const std::string& command, core::Json args = core::Json::object()) {
    return app_.call_error(command, std::move(args));
  }
  // Gives the keys in the object's own iteration order. ElementsAre checks order as well as
  // content, so the tests list the keys alphabetically.
  static std::vector<std::string> keys(const core::Json& object) {
    std::vector<std::string> out;
    for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
    return out;
  }

  // The order of these members matters. options() reads dir_ and clock_ while app_ is being built,
  // so both must come before it; on the way out app_ is destroyed first, while its folder still
  // exists.
  TempDir dir_;
  std::shared_ptr<core::ManualClock> clock_;
  TestApp app_;
};

TEST_F(CanvasCommandsTest, AnEmptyScopeListsItsDefaultCanvas) {
  // The blanks around p1 are trimmed before the scope is looked up, and a null libraryId counts as
  // none.
  const core::Json list = ok("list_canvases", json(R"({"projectId":"  p1 ","libraryId":null})"));
  ASSERT_EQ(list.size(), 1u);
  const core::Json& canvas = list[0];
  EXPECT_EQ(canvas.at("name"), "默认画布");
  EXPECT_EQ(canvas.at("isActive"), true);
  EXPECT_EQ(canvas.at("sortOrder"), 0);
  EXPECT_EQ(canvas.at("projectId"), "p1");
  EXPECT_THAT(canvas.at("id").get<std::string>(), StartsWith("canvas-default-"));
  // Fixes the full set of keys the front end receives. Adding, dropping or renaming a field of the
  // record fails here.
  EXPECT_THAT(keys(canvas), ElementsAre("createdAt", "deletedAt", "description", "id", "isActive", "isSnapshot",
                                        "lastOpenedAt", "libraryId", "name", "projectId", "sortOrder",
                                        "sourceCanvasId", "thumbnailPath", "updatedAt"));
  // The trimmed id and the left-out libraryId lead to the same scope, so the canvas made by the
  // first call is found again and no second default appears.
  EXPECT_EQ(ok("list_canvases", json(R"({"projectId":"p1"})")), list);
}

TEST_F(CanvasCommandsTest, TheDefaultScopeListsTheCanvasTheLibrarySeeds) {
  // Opening library.db gives project "default" its legacy canvas "default".
  const core::Json list = ok("list_canvases");
  ASSERT_EQ(list.size(), 1u);
  // This is the exact id, not the canvas-default- prefix of a generated one: the seeded canvas is
  // used and no new default is made.
  EXPECT_EQ(list[0].at("id"), "default");
  EXPECT_EQ(list[0].at("name"), "默认画布");
  EXPECT_EQ(list[0].at("isActive"), true);
  EXPECT_EQ(list[0].at("sortOrder"), 0);
}

TEST_F(CanvasCommandsTest, CreateTrimsTheNameAndPlacesTheCanvasAfterTheDefault) {
  // The first scope already has its seeded canvas, while project "fresh" has none. Place 1 in both
  // shows that creating in an empty scope leaves place 0 to the default canvas.
  for (const char* scope : {R"({"name":"  Mood  "})", R"({"name":"  Mood  ","projectId":"fresh"})"}) {
    clock_->advance(std::chrono::milliseconds(1));  // the same name in the same millisecond makes the same id
    const core::Json mood = ok("create_canvas", json(scope));
    EXPECT_EQ(mood.at("name"), "Mood");
    EXPECT_EQ(mood.at("sortOrder"), 1);
    // Creating does not activate; that takes a call of its own.
    EXPECT_EQ(mood.at("isActive"), false);
  }
}

TEST_F(CanvasCommandsTest, BadArgumentsAreRefusedBeforeTheDatabaseIsOpened) {
  EXPECT_EQ(error("create_canvas"),
            "invalid args `name` for command `create_canvas`: command create_canvas missing required key name");
  EXPECT_THAT(error("get_canvas", json(R"({"canvasId":7})")), HasSubstr("invalid args `canvasId`"));
  EXPECT_THAT(error("list_canvases", json(R"({"projectId":[]})")), HasSubstr("invalid args `projectId`"));
  // An accepted list_canvases creates this file, so its absence shows that the arguments are
  // checked before the database is touched.
  EXPECT_FALSE(fs::exists(dir_.path() / "library.db"));
}

TEST_F(CanvasCommandsTest, ReorderMustNameEachLiveCanvasOnce) {
  const std::string first = ok("list_canvases")[0].at("id").get<std::string>();
  const std::string second = ok("create_canvas", json(R"({"name":"B"})")).at("id").get<std::string>();
  // The list holds one of two live canvases. A partial order is refused, not completed.
  EXPECT_EQ(error("reorder_canvases", {{"ids", core::Json::array({second})}}), "Canvas order must contain each active canvas exactly once");
  const core::Json reordered = ok("reorder_canvases", {{"ids", core::Json::array({second, first})}});
  EXPECT_EQ(reordered[0].at("id"), second);
  // Places are written anew from the position in the list: second gets 0 and first gets 1, the
  // reverse of how they were made.
  EXPECT_EQ(reordered[1].at("sortOrder"), 1);
}

TEST_F(CanvasCommandsTest, TrashingTheOnlyLiveCanvasHandsOverToANewDefault) {
  const std::string only = ok("list_canvases")[0].at("id").get<std::string>();
  const core::Json outcome = ok("soft_delete_canvas", {{"canvasId", only}});
  EXPECT_THAT(keys(outcome), ElementsAre("activeCanvasId", "deletedCanvasId"));
  EXPECT_THAT(outcome.at("activeCanvasId").get<std::string>(), StartsWith("canvas-default-"));
  EXPECT_EQ(outcome.at("deletedCanvasId"), only);
  // The id reported by the hand-over must be the one a later read finds, or the front end would
  // switch to the wrong canvas.
  EXPECT_EQ(ok("get_active_canvas").at("id"), outcome.at("activeCanvasId"));
  EXPECT_EQ(ok("get_canvas_trash_count"), 1);
  // A trashed canvas reads as null, not as an error, although it still counts in the trash.
  EXPECT_EQ(ok("get_canvas", {{"canvasId", only}}), core::Json(nullptr));
  // The canvas is purged while it lies in the trash. It never held a node, hence the count of 0.
  const core::Json purged = ok("permanently_delete_canvas", {{"canvasId", only}});
  EXPECT_EQ(purged, json(R"({"deletedCanvasId":")" + only + R"(","deletedNodeCount":0})"));
}

TEST_F(CanvasCommandsTest, CopiesAndRenamesAnswerRecords) {
  const std::string source = ok("list_canvases")[0].at("id").get<std::string>();
  EXPECT_EQ(ok("duplicate_canvas", {{"canvasId", source}, {"newName", " Twin "}}).at("name"), "Twin");
  EXPECT_EQ(ok("save_canvas_snapshot", {{"canvasId", source}, {"snapshotName", "Snap"}}).at("isSnapshot"), true);
  EXPECT_EQ(ok("rename_canvas", {{"canvasId", source}, {"name", "Main"}}).at("name"), "Main");
  // Renaming or restoring an unknown id succeeds with null, unlike node writes, which answer
  // "canvas not found". Callers have to check for null.
  EXPECT_EQ(ok("rename_canvas", {{"canvasId", "missing"}, {"name", "x"}}), core::Json(nullptr));
  EXPECT_EQ(ok("restore_canvas", {{"canvasId", "missing"}}), core::Json(nullptr));
  EXPECT_EQ(ok("set_active_canvas", {{"canvasId", source}}).at("isActive"), true);
  // The copy and the snapshot made above are not trash, so this list is empty.
  EXPECT_EQ(ok("list_deleted_canvases"), core::Json::array());
}

TEST_F(CanvasCommandsTest, NodeWritesRunInTheBackgroundAndAnswerWhenDone) {
  const std::string canvas = ok("list_canvases")[0].at("id").get<std::string>();
  // The answer is the number of nodes written. Node b carries nothing but its id, which is enough.
  EXPECT_EQ(ok("patch_canvas_nodes", {{"canvasId", canvas}, {"nodes", json(R"([{"id":"a","x":390,"width":10},{"id":"b"}])")}}),
            2);
  EXPECT_EQ(ok("list_canvas_nodes", {{"canvasId", canvas}}).size(), 2u);
  // The viewport as an array of five: the default margin of 300 reaches x 390.
  const core::Json visible = ok("get_canvas_nodes_in_viewport", {{"options", {canvas, 0, 0, 100, 100}}});
  // The right edge lies at 0 + 100 + 300 = 400, so a at 390 is inside. Node b has no position and
  // is returned as well.
  EXPECT_EQ(visible.size(), 2u);
  // Seven elements are too many and are refused, not cut short.
  EXPECT_THAT(error("get_canvas_nodes_in_viewport", {{"options", {canvas, 0, 0, 100, 100, 0, 1}}}),
              HasSubstr("fewer elements in array"));

  // An update puts the given list in place of the canvas's nodes, so an empty one clears a and b.
  // The answer counts the nodes written, here 0, not those removed.
  EXPECT_EQ(ok("update_canvas_nodes", {{"canvasId", canvas}, {"nodes", core::Json::array()}}), 0);
  EXPECT_EQ(ok("list_canvas_nodes", {{"canvasId", canvas}}), core::Json::array());
  EXPECT_EQ(error("patch_canvas_nodes", {{"canvasId", "missing"}, {"nodes", json(R"([{"id":"a"}])")}}),
            "canvas not found");
  // The canvas is checked even when there is nothing to write.
  EXPECT_EQ(error("update_canvas_nodes", {{"canvasId", "missing"}, {"nodes", core::Json::array()}}), "canvas not found");
}

TEST_F(CanvasCommandsTest, ConcurrentNodeWritesAllLand) {
  const std::string canvas = ok("list_canvases")[0].at("id").get<std::string>();
  std::vector<std::future<test::Answer>> calls;
  // Eight threads each add one node under an id of its own. If a write put back a node list read
  // before another write landed, fewer than eight would remain.
  for (int i = 0; i < 8; ++i) {
    // i is copied because the loop changes it while the threads run. The rest is captured by
    // reference, which holds because the futures are waited for before canvas goes away.
    calls.push_back(std::async(std::launch::async, [&, i] {
      return app_.call("patch_canvas_nodes",
                       {{"canvasId", canvas}, {"nodes", json(R"([{"id":"n)" + std::to_string(i) + R"("}])")}});
    }));
  }
  for (auto& call : calls) EXPECT_EQ(call.get().value, 1);
  EXPECT_EQ(ok("list_canvas_nodes", {{"canvasId", canvas}}).size(), 8u);
}

TEST_F(CanvasCommandsTest, NodeUpsertsAndTheDumpGoThroughTheAssetRepository) {
  // Without library.db the legacy JSON store answers, and it refuses node writes.
  EXPECT_EQ(error("upsert_canvas_nodes", {{"canvasId", "default"}, {"nodes", json(R"([{"id":"a"}])")}}),
            "JSON repository is read-only for canvas node upserts; use legacy save_canvas_state for rollback mode");
  // The dump is a read, so it is answered even while library.db is absent.
  EXPECT_TRUE(ok("debug_get_all_canvas_nodes", {{"options", core::Json::object()}}).is_object());

  ok("list_canvases");  // creates library.db
  // The call refused above now succeeds in the same app: the store is chosen again after
  // library.db appears, not once at the start. The order of these steps is therefore part of the
  // test.
  EXPECT_EQ(ok("upsert_canvas_nodes", {{"canvasId", "default"}, {"nodes", json(R"([{"id":"a"}])")}}), 1);
  // The key inside these options is canvas_id, not the canvasId that the other commands take.
  EXPECT_EQ(ok("debug_get_all_canvas_nodes", {{"options", json(R"({"canvas_id":"default"})")}}).at("count"), 1);
}

TEST_F(CanvasCommandsTest, StateAndViewSaveAndLoadTogether) {
  // With nothing saved, loading gives an empty object, not null and not an error.
  EXPECT_EQ(ok("load_canvas_state"), core::Json::object());
  const core::Json view = json(R"({"activeCanvasId":"c1","scale":2,"size":{"width":10,"height":10},)"
                               R"("scroll":{"left":0,"top":0},"updatedAt":200})");
  // A view without its scale, size, scroll and time is refused. This check comes before the rule
  // that drops early views, or the answer would be null.
  EXPECT_EQ(error("save_canvas_view_state", {{"view", json(R"({"activeCanvasId":"c1"})")}}), "无效的画布视图参数");
  // Before any state of this run, a view is accepted and dropped.
  EXPECT_EQ(ok("save_canvas_view_state", {{"view", view}}), core::Json(nullptr));
  EXPECT_FALSE(fs::exists(dir_.path() / "davore_canvas_view.json"));

  EXPECT_EQ(ok("save_canvas_state",
               {{"state", json(R"({"activeCanvasId":"c1","items":[{"id":"a"}],"scale":1,"updatedAt":100})")}}),
            core::Json(nullptr));
  // The same view that was dropped before is kept now, because a state has been saved in between.
  EXPECT_EQ(ok("save_canvas_view_state", {{"view", view}}), core::Json(nullptr));
  const core::Json loaded = ok("load_canvas_state");
  // The loaded state is a merge. The items come from the saved state, while the view supplies
  // scroll and size and replaces scale 1 with 2 and time 100 with 200.
  EXPECT_EQ(loaded.at("scale"), 2);
  EXPECT_EQ(loaded.at("updatedAt"), 200);
  EXPECT_THAT(keys(loaded), ElementsAre("activeCanvasId", "items", "scale", "scroll", "size", "updatedAt"));
  EXPECT_THAT(error("save_canvas_state"), HasSubstr("missing required key state"));
}

TEST_F(CanvasCommandsTest, TemplateImagesLandInTheUploadFolder) {
  const fs::path file = dir_.path() / "flow.workflow";
  // The stream is a temporary that closes at the end of this statement, so the whole text is on
  // disk before the command reads it.
  std::ofstream(file) << R"({"nodes":[{"id":"node-a","item":{"type":"image","url":"data:image/png;base64,iVBORw0KGgo="}}]})";
  const core::Json document = ok("read_canvas_template_json", {{"path", file.string()}, {"workflowOnly", true}});
  // The image embedded in the node is written out as a file, and the item in the answer names that
  // file in its path.
  const std::string stored = document.at("nodes")[0].at("item").at("path").get<std::string>();
  EXPECT_EQ(fs::path(stored).parent_path(), dir_.path() / "uploads");
  EXPECT_TRUE(fs::is_regular_file(stored));
  // workflowOnly is left out here, so it is optional; the call gets as far as looking for the
  // file.
  EXPECT_EQ(error("read_canvas_template_json", {{"path", (dir_.path() / "none.json").string()}}),
            "画布模板 JSON 文件不存在");
}

}  // namespace
}  // namespace velmora::canvas
