// Duplicates and snapshots of a canvas with its nodes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "canvas/canvas_fixture.hpp"
#include "core/hash.hpp"

namespace velmora::canvas {
namespace {

using library::testing::json;
using test::ok;
using testing::CanvasDbTest;
using ::testing::StartsWith;

// Source rows are written by plain SQL and copies are made through the repository, so a wrong copy
// can't be hidden by a matching mistake in the setup.
class CanvasCopiesTest : public CanvasDbTest {
 protected:
  // The base fixture has emptied `canvases`, so `src` is the only row when a test begins and later
  // totals of 1 or 2 can be exact.
  CanvasCopiesTest() { insert_canvas("src", 0, true); }

  // The copy's nodes by their `sourceCanvasNodeId` (or own id), in stacking order.
  std::vector<core::Json> copied_items(const std::string& canvas_id) { return ok(repo().list_canvas_node_items(canvas_id)); }
};

// The new sort order is one past the largest in the scope, here 4 + 1 = 5, not one past the
// source's 0. Moving the clock by 7 first keeps the copy's creation time apart from the source's.
TEST_F(CanvasCopiesTest, DuplicateIsAnInactiveCanvasAtTheEndOfItsScope) {
  insert_canvas("later", 4);
  advance(7);
  const CanvasRecord copy = ok(repo().duplicate_canvas("src", "  Copy  "));
  EXPECT_EQ(copy.name, "Copy");
  EXPECT_FALSE(copy.is_active);
  EXPECT_FALSE(copy.is_snapshot);
  EXPECT_EQ(copy.sort_order, 5);
  EXPECT_EQ(copy.source_canvas_id, "src");
  EXPECT_EQ(copy.created_at, now());
  const std::string t = std::to_string(now());
  // The hash covers the time, the source id and the trimmed name, so padding around the name
  // doesn't change the id.
  EXPECT_EQ(copy.id, "canvas-" + t + "-" + core::stable_hash_bytes("canvas:" + t + ":src:Copy"));
}

TEST_F(CanvasCopiesTest, BlankNameOrMissingSourceCopiesNothing) {
  auto blank = repo().duplicate_canvas("src", "   ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "canvas name cannot be empty");
  auto missing = repo().save_canvas_snapshot("nope", "snap");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "canvas not found");
  // Only `src` is left, so neither refusal left a half-made canvas behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM canvases"), 1);
}

// Three live nodes and one deleted node, inserted out of stacking order, show which rows are
// copied and in what order they are numbered.
TEST_F(CanvasCopiesTest, LiveNodesAreCopiedWithGeometryStackingAndAssetLink) {
  insert_node("n1", "src", 1, 2, 3, 4, 9, R"({"id":"n1","x":1})", std::nullopt, std::string("asset-1"));
  insert_node("n2", "src", 5, 6, 7, 8, 2, R"({"id":"n2"})");
  insert_node("n3", "src", 0, 0, 1, 1, 3, R"({"id":"n3"})");
  insert_node("dead", "src", 0, 0, 1, 1, 0, R"({"id":"dead"})", 5);
  // A NULL coordinate must not stop the copy; it arrives there as 0.0.
  ASSERT_TRUE(db().run("UPDATE canvas_nodes SET x = NULL WHERE id = 'n3'"));
  advance(100);
  const CanvasRecord copy = ok(repo().duplicate_canvas("src", "Copy"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM canvas_nodes WHERE canvas_id = '" + copy.id + "'"), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM canvas_nodes WHERE canvas_id = '" + copy.id + "' AND created_at = " +
                  std::to_string(now())),
            3);
  // The last part of the hash input is the node's place among the live nodes by z-index: n2 (2) is
  // 0, n3 (3) is 1, n1 (9) is 2. Counting `dead`, whose z-index is 0, would make it 3.
  const std::string n1_copy =
      "n1-copy-" + std::to_string(now()) + "-" + core::stable_hash_bytes("n1:" + copy.id + ":2");
  EXPECT_EQ(library::testing::query_text(db(), "SELECT asset_id FROM canvas_nodes WHERE id = '" + n1_copy + "'"),
            "asset-1");
  EXPECT_EQ(count("SELECT z_index FROM canvas_nodes WHERE id = '" + n1_copy + "'"), 9);
  // Only the copy of n3 can match, since the other two have y 2 and 6. The type check tells a
  // stored real zero from a NULL or an integer.
  EXPECT_EQ(count("SELECT COUNT(*) FROM canvas_nodes WHERE canvas_id = '" + copy.id +
                  "' AND x = 0 AND y = 0 AND typeof(x) = 'real'"),
            1);
  const std::vector<core::Json> items = copied_items(copy.id);
  // The highest z-index comes last in the list, so this is n1. Its metadata gets a new id and a
  // link to the source node, and the other keys stay.
  EXPECT_EQ(items.back(), json(R"({"id":")" + n1_copy + R"(","sourceCanvasNodeId":"n1","x":1})"));
  // The source is only read.
  EXPECT_EQ(count("SELECT COUNT(*) FROM canvas_nodes WHERE canvas_id = 'src'"), 4);
}

// A source whose only node is deleted is not an error: the canvas row is still made, just without
// nodes.
TEST_F(CanvasCopiesTest, CanvasWithoutLiveNodesCopiesToAnEmptyCanvas) {
  insert_node("dead", "src", 0, 0, 1, 1, 0, "{}", 5);
  const CanvasRecord copy = ok(repo().duplicate_canvas("src", "Empty"));
  EXPECT_TRUE(copied_items(copy.id).empty());
}

TEST_F(CanvasCopiesTest, InputsFollowCopiedNodesAndOddMetadataIsHandled) {
  insert_node("a", "src", 0, 0, 1, 1, 0, R"({"id":"a"})");
  // Only a plain string naming a copied node is rewritten. `outside` names no node of this canvas,
  // and the number and the object are not strings, so those three entries must pass through
  // unchanged.
  insert_node("b", "src", 0, 0, 1, 1, 1, R"({"id":"b","inputs":["a","outside",3,{"id":"a"}]})");
  // Listing a canvas with such a row fails, yet copying it succeeds.
  insert_node("broken", "src", 0, 0, 1, 1, 2, "{oops");
  insert_node("list", "src", 0, 0, 1, 1, 3, R"([1,"a"])");
  const CanvasRecord copy = ok(repo().duplicate_canvas("src", "Copy"));
  const std::vector<core::Json> items = copied_items(copy.id);
  ASSERT_EQ(items.size(), 4u);
  const std::string a_copy = items[0].at("id").get<std::string>();
  EXPECT_THAT(a_copy, StartsWith("a-copy-"));
  EXPECT_EQ(items[1].at("inputs"), json(R"([")" + a_copy + R"(","outside",3,{"id":"a"}])"));
  // Unparsable metadata is replaced by a fresh object holding just the new id and the source id,
  // which is why the copy can be listed.
  EXPECT_EQ(items[2].size(), 2u);
  EXPECT_EQ(items[2].at("sourceCanvasNodeId"), "broken");
  // Valid JSON that is not an object has no place for an id, so it is copied as it is, and the "a"
  // inside it is not remapped.
  EXPECT_EQ(items[3], json(R"([1,"a"])"));
}

TEST_F(CanvasCopiesTest, SnapshotIsMarkedAndLeavesTheSourceActive) {
  insert_node("n", "src", 0, 0, 1, 1, 0, R"({"id":"n"})");
  const CanvasRecord snapshot = ok(repo().save_canvas_snapshot("src", "Snap"));
  EXPECT_THAT(snapshot.id, StartsWith("canvas-snapshot-"));
  EXPECT_TRUE(snapshot.is_snapshot);
  EXPECT_FALSE(snapshot.is_active);
  EXPECT_EQ(snapshot.source_canvas_id, "src");
  EXPECT_TRUE(record("src").is_active);
  // The source node must not gain a `sourceCanvasNodeId`; that key belongs to the copy alone.
  EXPECT_EQ(copied_items("src"), std::vector<core::Json>{json(R"({"id":"n"})")});
}

TEST_F(CanvasCopiesTest, CopyOfACopyNamesTheFirstCopysNodes) {
  insert_node("n", "src", 0, 0, 1, 1, 0, R"({"id":"n"})");
  const CanvasRecord first = ok(repo().duplicate_canvas("src", "One"));
  advance(1);
  const CanvasRecord second = ok(repo().duplicate_canvas(first.id, "Two"));
  const core::Json first_node = copied_items(first.id).at(0);
  const core::Json second_node = copied_items(second.id).at(0);
  const std::string second_id = second_node.at("id").get<std::string>();
  // The source id `n` is one character long, so the first "-copy-" starts at index 1. Searching
  // again from 2 finds the second one, because each copy appends to the id it was made from.
  EXPECT_EQ(second_id.find("-copy-"), 1u);
  EXPECT_NE(second_id.find("-copy-", 2), std::string::npos);
  // The link goes back one step, to the node in the first copy, and not to the original `n`.
  EXPECT_EQ(second_node.at("sourceCanvasNodeId"), first_node.at("id"));
}

// The clock moves only when a test advances it, so both calls see the same time, source and name
// and derive the same canvas id.
TEST_F(CanvasCopiesTest, TwoCopiesInTheSameMillisecondLeaveOnlyTheFirst) {
  insert_node("n", "src", 0, 0, 1, 1, 0, R"({"id":"n"})");
  ok(repo().duplicate_canvas("src", "Twin"));
  auto second = repo().duplicate_canvas("src", "Twin");
  ASSERT_FALSE(second);
  EXPECT_THAT(second.error(), ::testing::HasSubstr("UNIQUE constraint failed: canvases.id"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM canvases"), 2);
  // One source node and one copy: the failed second call leaves no nodes behind either.
  EXPECT_EQ(count("SELECT COUNT(*) FROM canvas_nodes"), 2);
}

}  // namespace
}  // namespace velmora::canvas
