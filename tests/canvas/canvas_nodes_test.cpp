// The nodes of a canvas: list, viewport query, patch and full synchronisation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "canvas/canvas_fixture.hpp"
#include "core/json/record.hpp"

namespace velmora::canvas {
namespace {

using library::testing::json;
using test::ok;
using testing::CanvasDbTest;
using testing::kStartMillis;
using ::testing::ElementsAre;

// Works on one active canvas, `c1`, whose `updated_at` starts at 0, so any write to that column
// shows up as a nonzero value.
class CanvasNodesTest : public CanvasDbTest {
 protected:
  CanvasNodesTest() { insert_canvas("c1", 0, true); }

  // Keeps the repository's order, because stacking is what most callers check. An item without an
  // id shows up as "?" instead of vanishing from the result.
  std::vector<std::string> listed_ids(const std::string& canvas_id = "c1") {
    std::vector<std::string> out;
    for (const core::Json& item : ok(repo().list_canvas_node_items(canvas_id))) out.push_back(item.value("id", "?"));
    return out;
  }
  std::int64_t z_of(const std::string& id) {
    return count("SELECT z_index FROM canvas_nodes WHERE id = '" + id + "'");
  }
  // An empty `buffer` asks for the repository's default margin, which is not the same as passing
  // 0.
  library::ViewportOptions viewport(double x, double y, double w, double h, std::optional<double> buffer) {
    return library::ViewportOptions{"c1", x, y, w, h, buffer};
  }
  std::vector<std::string> visible(const library::ViewportOptions& options) {
    std::vector<std::string> out;
    for (const core::Json& item : ok(repo().query_canvas_nodes_in_viewport(options))) out.push_back(item.value("id", "?"));
    return out;
  }
};

// Reading an unknown canvas gives an empty list, whereas patch and sync report it as an error.
TEST_F(CanvasNodesTest, ListIsEmptyForAnEmptyOrUnknownCanvas) {
  EXPECT_TRUE(ok(repo().list_canvas_node_items("c1")).empty());
  EXPECT_TRUE(ok(repo().list_canvas_node_items("nobody")).empty());
}

TEST_F(CanvasNodesTest, ListStacksByZIndexThenAgeAndSkipsDeletedNodes) {
  insert_node("top", "c1", 0, 0, 1, 1, 5, R"({"id":"top"})");
  insert_node("first", "c1", 0, 0, 1, 1, 1, R"({"id":"first"})");
  // `first` and `second` share z-index 1, so they need different creation times for the age rule
  // to decide between them.
  advance(1);
  insert_node("second", "c1", 0, 0, 1, 1, 1, R"({"id":"second"})");
  // With z-index 0 this node would head the list if deleted rows were not filtered out.
  insert_node("gone", "c1", 0, 0, 1, 1, 0, R"({"id":"gone"})", 3);
  EXPECT_THAT(listed_ids(), ElementsAre("first", "second", "top"));
}

// One bad row costs the caller the readable ones too. Text that doesn't parse and a NULL column
// both fail, with different messages.
TEST_F(CanvasNodesTest, AnUnreadableNodeFailsTheWholeList) {
  insert_node("fine", "c1", 0, 0, 1, 1, 0, R"({"id":"fine"})");
  insert_node("broken", "c1", 0, 0, 1, 1, 1, "{not json");
  auto broken = repo().list_canvas_node_items("c1");
  ASSERT_FALSE(broken);
  EXPECT_THAT(broken.error(), ::testing::HasSubstr("line 1 column"));

  ASSERT_TRUE(db().run("UPDATE canvas_nodes SET metadata_json = NULL WHERE id = 'broken'"));
  auto null_row = repo().list_canvas_node_items("c1");
  ASSERT_FALSE(null_row);
  EXPECT_THAT(null_row.error(), ::testing::HasSubstr("type Null"));
}

TEST_F(CanvasNodesTest, EmptyPatchWritesNothingButAMissingCanvasStillFails) {
  advance(50);
  EXPECT_EQ(ok(repo().patch_canvas_node_items("c1", {})), 0u);
  EXPECT_EQ(record("c1").updated_at, 0);
  // Both calls look up the canvas before they consider the items, so even an empty list can't
  // succeed on an unknown id.
  for (bool sync : {false, true}) {
    auto result = sync ? repo().sync_canvas_node_items("missing", {}) : repo().patch_canvas_node_items("missing", {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "canvas not found");
  }
  ok(repo().soft_delete_canvas("c1"));
  // A canvas in the trash is treated as absent, with the same error text.
  auto trashed = repo().patch_canvas_node_items("c1", {json(R"({"id":"n"})")});
  ASSERT_FALSE(trashed);
  EXPECT_EQ(trashed.error(), "canvas not found");
}

TEST_F(CanvasNodesTest, PatchKeepsStoredZIndexWhileSyncStacksByPosition) {
  insert_node("old", "c1", 0, 0, 1, 1, 7, R"({"id":"old"})");
  insert_node("other", "c1", 0, 0, 1, 1, 2, R"({"id":"other"})");
  advance(20);
  // Neither item carries a `zIndex`. The stored row keeps its 7, and the new one gets 0 although
  // it is second in the list, so position plays no part in a patch.
  EXPECT_EQ(ok(repo().patch_canvas_node_items("c1", {json(R"({"id":"old","x":5})"), json(R"({"id":"new"})")})), 2u);
  EXPECT_EQ(z_of("old"), 7);
  EXPECT_EQ(z_of("new"), 0);
  EXPECT_EQ(z_of("other"), 2);
  // A node the patch doesn't name keeps its old update time and stays live.
  EXPECT_EQ(count("SELECT COUNT(*) FROM canvas_nodes WHERE id = 'other' AND deleted_at IS NULL AND updated_at = " +
                  std::to_string(kStartMillis)),
            1);
  EXPECT_EQ(record("c1").updated_at, now());

  // Here position counts: `a` gets 0 and `old` gets 1 in place of its stored 7. An explicit
  // `zIndex` wins over position, so `z` gets 40 and not 2.
  EXPECT_EQ(ok(repo().sync_canvas_node_items("c1", {json(R"({"id":"a"})"), json(R"({"id":"old"})"),
                                                     json(R"({"id":"z","zIndex":40})")})),
            3u);
  EXPECT_EQ(z_of("a"), 0);
  EXPECT_EQ(z_of("old"), 1);
  EXPECT_EQ(z_of("z"), 40);
  // `other` and `new` were not in the synchronised list, so they are no longer live.
  EXPECT_THAT(listed_ids(), ElementsAre("a", "old", "z"));
}

TEST_F(CanvasNodesTest, EmptySyncRetiresEveryNodeAndALaterPatchRevivesOne) {
  insert_node("n1", "c1", 0, 0, 1, 1, 0, R"({"id":"n1"})");
  insert_node("n2", "c1", 0, 0, 1, 1, 1, R"({"id":"n2"})");
  advance(30);
  // The result counts the items passed in, not the rows retired: it is 0 although two nodes are
  // deleted here. Unlike an empty patch, this call does update the canvas time.
  EXPECT_EQ(ok(repo().sync_canvas_node_items("c1", {})), 0u);
  EXPECT_TRUE(listed_ids().empty());
  EXPECT_EQ(record("c1").updated_at, now());
  EXPECT_EQ(count("SELECT COUNT(*) FROM canvas_nodes WHERE deleted_at = " + std::to_string(now())), 2);

  advance(30);
  ok(repo().patch_canvas_node_items("c1", {json(R"({"id":"n2"})")}));
  EXPECT_THAT(listed_ids(), ElementsAre("n2"));
  // The revived row keeps its first creation time, 60 ms earlier, so it also keeps its place by
  // age among nodes with the same z-index.
  EXPECT_EQ(count("SELECT created_at FROM canvas_nodes WHERE id = 'n2'"), kStartMillis);
}

TEST_F(CanvasNodesTest, AFailingItemUndoesTheWholePatch) {
  // ABORT undoes just the failing statement, so removing the `good` row that came before it is up
  // to the repository's transaction. A temporary trigger belongs to this connection and disappears
  // with it.
  ASSERT_TRUE(db().execute_script(
      "CREATE TEMP TRIGGER refuse_bad BEFORE INSERT ON canvas_nodes WHEN NEW.id = 'bad' "
      "BEGIN SELECT RAISE(ABORT, 'refused by test'); END"));
  advance(10);
  for (bool sync : {false, true}) {
    // The good item must come first; otherwise nothing would have been written when the failure
    // happens and there would be nothing to undo.
    const NodeItems items = {json(R"({"id":"good"})"), json(R"({"id":"bad"})")};
    auto result = sync ? repo().sync_canvas_node_items("c1", items) : repo().patch_canvas_node_items("c1", items);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "refused by test");
    EXPECT_EQ(count("SELECT COUNT(*) FROM canvas_nodes"), 0);
    EXPECT_EQ(record("c1").updated_at, 0);
  }
}

TEST_F(CanvasNodesTest, ViewportGrowsByTheBufferAndCountsEdgesIn) {
  // The visible area is x 0..100, y 0..100.
  insert_node("beyond-250", "c1", 350, 0, 10, 10, 0, R"({"id":"beyond-250"})");
  // With no buffer given, the area reaches 300 past the right side, to 100 + 300 = 400. A node
  // that starts exactly there still counts, and one at 401 does not.
  insert_node("touching-400", "c1", 400, 50, 10, 10, 1, R"({"id":"touching-400"})");
  insert_node("past-400", "c1", 401, 50, 10, 10, 2, R"({"id":"past-400"})");
  insert_node("inside", "c1", 10, 10, 10, 10, 3, R"({"id":"inside"})");
  // Spans x -20 to 0 and so only touches the visible area; with a buffer of 0 it is still
  // returned.
  insert_node("left-edge", "c1", -20, 0, 20, 10, 4, R"({"id":"left-edge"})");
  EXPECT_THAT(visible(viewport(0, 0, 100, 100, std::nullopt)),
              ElementsAre("beyond-250", "touching-400", "inside", "left-edge"));
  EXPECT_THAT(visible(viewport(0, 0, 100, 100, 0.0)), ElementsAre("inside", "left-edge"));
  // A negative buffer acts as 0. Taken literally, -50 would shrink the area to the point 50,50 and
  // lose both nodes.
  EXPECT_EQ(visible(viewport(0, 0, 100, 100, -50.0)), visible(viewport(0, 0, 100, 100, 0.0)));
}

// A node's own metadata may be NULL if its linked asset has some; the asset's item then stands in
// for it. With neither, the whole query fails, as the list does.
TEST_F(CanvasNodesTest, ViewportFallsBackToTheAssetItemAndFailsWhenBothAreMissing) {
  ASSERT_TRUE(db().run("INSERT INTO assets (id, metadata_json) VALUES ('a1', '{\"id\":\"asset-item\"}')"));
  insert_node("linked", "c1", 0, 0, 10, 10, 0, std::nullopt, std::nullopt, std::string("a1"));
  EXPECT_THAT(visible(viewport(0, 0, 100, 100, 0.0)), ElementsAre("asset-item"));
  insert_node("bare", "c1", 0, 0, 10, 10, 1, std::nullopt);
  auto result = repo().query_canvas_nodes_in_viewport(viewport(0, 0, 100, 100, 0.0));
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error(), ::testing::HasSubstr("type Null"));
}

TEST_F(CanvasNodesTest, ViewportReturnsAtMostTwoThousandNodesLowestFirst) {
  auto stmt = db().prepare(
      "INSERT INTO canvas_nodes (id, canvas_id, x, y, width, height, z_index, created_at, metadata_json) "
      "VALUES (?1, 'c1', 0, 0, 1, 1, ?2, ?3, ?4)");
  ASSERT_TRUE(stmt);
  // One transaction around all the inserts avoids a commit for each of the 2001 rows.
  ASSERT_TRUE(db().execute_script("BEGIN"));
  for (int i = 0; i < 2001; ++i) {
    // Two nodes share the top z-index; the later-made one is the last in order.
    const int z = i == 2000 ? 1999 : i;
    const std::string id = "n" + std::to_string(i);
    ASSERT_TRUE(stmt->bind_all(id, std::int64_t{z}, std::int64_t{i}, R"({"id":")" + id + "\"}"));
    ASSERT_TRUE(stmt->execute());
    // A statement that has run must be reset before new values can be bound for the next row.
    ASSERT_TRUE(stmt->reset());
  }
  ASSERT_TRUE(db().execute_script("COMMIT"));
  const std::vector<std::string> ids = visible(viewport(0, 0, 10, 10, 0.0));
  ASSERT_EQ(ids.size(), 2000u);
  // n1999 and n2000 both have z-index 1999, with creation times 1999 and 2000. The limit cuts off
  // the end of the order, so n2000 is dropped, which shows that age breaks the tie before the cut.
  EXPECT_EQ(ids.back(), "n1999");
}

// In array form the values are read by position. The sixth, the buffer, may be left out, but a
// seventh is an error and is not silently ignored.
TEST(ViewportOptionsTest, ArraysOfFiveOrSixAreReadAndLongerOnesRefused) {
  auto five = core::decode_json<library::ViewportOptions>(json(R"(["c", 1, 2, 3, 4])"));
  ASSERT_TRUE(five) << five.error();
  EXPECT_EQ(five->buffer, std::nullopt);
  auto seven = core::decode_json<library::ViewportOptions>(json(R"(["c", 1, 2, 3, 4, 5, 6])"));
  ASSERT_FALSE(seven);
  EXPECT_THAT(seven.error(), ::testing::HasSubstr("fewer elements in array"));
}

}  // namespace
}  // namespace velmora::canvas
