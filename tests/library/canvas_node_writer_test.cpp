/*
 * Writes canvas items as node rows and checks three things: which asset a node is linked to, which
 * id its row gets, and what a second write changes. The fixture first stores a few assets for the
 * matching. Tests then write an item and read the row back by the returned id, which can differ
 * from the item's own id when another canvas already holds that one.
 */
#include "core/hash.hpp"
#include "library/asset_rows.hpp"
#include "library/canvas_node_writer.hpp"
#include "library_fixture.hpp"

namespace velmora::library {
namespace {

using testing::json;
using testing::LibraryTest;
using testing::query_int;
using testing::query_text;

class CanvasNodeWriterTest : public LibraryTest {
 protected:
  void SetUp() override {
    db_ = open_db();
    // Assets to match against: two share a path (the newer wins), one only
    // by name and size 0.
    const char* rows[] = {
        "('s1', '/p/a.png', NULL, NULL, 'a.png', 10, 1)",
        "('i1', '/p/b.png', NULL, NULL, 'b.png', 10, 1)",
        "('old', '/p/shared.png', 'H1', 'Q1', 'shared.png', 5, 1)",
        "('new', '/p/shared.png', NULL, NULL, 'shared.png', 5, 2)",
        "('named', '/p/c.png', NULL, NULL, 'Named.png', 0, 1)",
    };
    // Only "old" has hashes, while "new" has the later update time. A match by hash therefore ends
    // at "old" and a match by the shared path at "new", which tells the two ways apart.
    for (const char* row : rows) {
      ASSERT_TRUE(db_.execute_script(
          std::string("INSERT INTO assets (id, file_path, hash, quick_hash, file_name, file_size, updated_at) VALUES ") +
          row));
    }
  }
  // Always writes at time 100. A failed write is reported and gives an empty id, so the test goes
  // on and its next check fails as well.
  std::string write(std::string_view canvas, const char* item, std::int64_t z = 0) {
    auto id = migrate_canvas_items_to_nodes(db_, canvas, json(item), 100, z);
    EXPECT_TRUE(id) << id.error();
    return id ? *id : "";
  }
  std::string node(const std::string& id, const std::string& expression) {
    return query_text(db_, "SELECT COALESCE(CAST(" + expression + " AS TEXT), 'NULL') FROM canvas_nodes WHERE id = '" + id + "'");
  }
  sqlite::Connection db_;
};

TEST_F(CanvasNodeWriterTest, AssetMatchCascade) {
  struct Case {
    const char* item;
    const char* asset;
  };
  // The sourceItemId goes before the id (n1), the id is tried when that finds nothing (n2), and
  // then the path (n3). A missing fileSize counts as 0, so n6 meets the asset of size 0 by its
  // name, while n7 with size 3 does not.
  const Case cases[] = {
      {R"({"id":"n1","item":{"sourceItemId":"s1","id":"i1"}})", "s1"},
      {R"({"id":"n2","item":{"sourceItemId":"gone","id":"i1"}})", "i1"},
      {R"({"id":"n3","item":{"id":"gone","url":"/p/shared.png"}})", "new"},
      {R"({"id":"n4","item":{"hash":"H1"}})", "old"},
      {R"({"id":"n5","item":{"fingerprint":"Q1"}})", "old"},
      {R"({"id":"n6","item":{"name":"Named.png"}})", "named"},
      {R"({"id":"n7","item":{"name":"Named.png","fileSize":3}})", "NULL"},
      {R"({"id":"n8","item":{"path":"/P/SHARED.PNG"}})", "NULL"},  // exact comparison, no lower-casing
      {R"({"id":"n9","item":"not an object"})", "NULL"},
  };
  for (const Case& c : cases) {
    const std::string id = write("default", c.item);
    EXPECT_EQ(node(id, "asset_id"), c.asset) << c.item;
  }
}

TEST_F(CanvasNodeWriterTest, OrphanMarkersOnlyForANamedUnmatchedAsset) {
  write("default", R"({"id":"o1","item":{"id":"missing"}})");
  EXPECT_EQ(node("o1", "metadata_json"),
            R"({"id":"o1","item":{"id":"missing"},"orphanAssetId":"missing","orphanReason":"canvas asset id could not be matched to assets table"})");
  write("default", R"({"id":"o2","item":{"sourceItemId":"missing"}})");
  // An unmatched sourceItemId alone leaves no marker. json_type gives NULL for a path that does
  // not exist, which the helper shows as the word NULL.
  EXPECT_EQ(node("o2", "json_type(metadata_json, '$.orphanAssetId')"), "NULL");
}

TEST_F(CanvasNodeWriterTest, GeometryAndStackingOrder) {
  // A y given as text counts as missing and becomes 0. The zIndex of 2.5 is no whole number, so
  // z_index decides with 4; the 7 passed in is used only when the item has neither, as below.
  write("default", R"({"id":"g","x":10,"y":"10","width":2.5,"zIndex":2.5,"z_index":4})", 7);
  EXPECT_EQ(node("g", "printf('%.1f %.1f %.1f %.1f %.1f %d', x, y, width, height, rotation, z_index)"),
            "10.0 0.0 2.5 0.0 0.0 4");
  write("default", R"({"id":"h"})", 7);
  EXPECT_EQ(node("h", "z_index"), "7");
}

TEST_F(CanvasNodeWriterTest, IdWithoutOwnIdIsStableAndRewritesOneRow) {
  const char* item = R"({"x":1,"item":{"id":"s1"}})";
  const std::string first = write("default", item);
  // The hash is taken over the item's text with sorted keys, so "item" comes before "x" although
  // the input has them the other way round.
  EXPECT_EQ(first, "canvas-node-" + core::stable_hash_bytes(R"({"item":{"id":"s1"},"x":1})"));
  // With the clock moved on, an id that depended on the time would differ and leave a second row.
  clock().advance(std::chrono::milliseconds(1));
  EXPECT_EQ(write("default", item), first);
  EXPECT_EQ(query_int(db_, "SELECT COUNT(*) FROM canvas_nodes"), 1);
}

// A node id belongs to the canvas that stored it first. Canvas A holds "node7", so B's node gets
// an id made from both, "B-" and the hash of "node7:B". As that id can be worked out again, later
// writes from B find their own row, and two rows remain after four writes.
TEST_F(CanvasNodeWriterTest, NodesOfOtherCanvasesKeepTheirRows) {
  write("A", R"({"id":"node7","x":1})");
  const std::string in_b = write("B", R"({"id":"node7","x":2})");
  EXPECT_EQ(in_b, "B-" + core::stable_hash_bytes("node7:B"));
  EXPECT_EQ(node("node7", "canvas_id || x"), "A1.0");
  EXPECT_EQ(write("B", R"({"id":"node7","x":3})"), in_b);
  EXPECT_EQ(write("A", R"({"id":"node7","x":4})"), "node7");
  EXPECT_EQ(query_int(db_, "SELECT COUNT(*) FROM canvas_nodes"), 2);
  // The id inside the stored item is changed as well, so it agrees with the row's id.
  EXPECT_EQ(node(in_b, "x || json_extract(metadata_json, '$.id')"), "3.0" + in_b);
}

// A rewrite assigns only the indexed columns that change; whatever changes,
// the row ends as the item says.
TEST_F(CanvasNodeWriterTest, RewriteOfSomeFieldsLeavesTheWholeRowAsTheItemSays) {
  struct Case {
    const char* before;
    const char* after;
    const char* row;  // asset, x, y, width, height, deletion
  };
  // The last case writes the same item twice, so nothing but the deletion mark differs, and the
  // row must still come back live.
  const Case cases[] = {
      {R"({"id":"r","x":1,"y":2,"width":3,"height":4})", R"({"id":"r","x":9,"y":2,"width":3,"height":4})",
       "NULL 9.0 2.0 3.0 4.0 live"},
      {R"({"id":"r","x":1,"y":2,"width":3})", R"({"id":"r","x":1,"y":7,"width":8,"height":6})",
       "NULL 1.0 7.0 8.0 6.0 live"},
      {R"({"id":"r","item":{"id":"s1"}})", R"({"id":"r","item":{"id":"i1"}})", "i1 0.0 0.0 0.0 0.0 live"},
      {R"({"id":"r","item":{"id":"s1"}})", R"({"id":"r"})", "NULL 0.0 0.0 0.0 0.0 live"},
      {R"({"id":"r","x":5})", R"({"id":"r","x":5})", "NULL 5.0 0.0 0.0 0.0 live"},
  };
  for (const Case& c : cases) {
    // The cases share the id "r", so a row left by the case before would turn the first write into
    // a rewrite.
    ASSERT_TRUE(db_.execute_script("DELETE FROM canvas_nodes"));
    write("default", c.before);
    // A deleted row comes back live, and a stored value of another kind
    // (text where a number belongs) is overwritten too.
    ASSERT_TRUE(db_.run("UPDATE canvas_nodes SET deleted_at = 5"));
    write("default", c.after);
    EXPECT_EQ(node("r", "COALESCE(asset_id, 'NULL') || printf(' %.1f %.1f %.1f %.1f ', x, y, width, height) || "
                        "COALESCE(deleted_at, 'live')"),
              c.row)
        << c.after;
    // The item is the same as in the last write, so only a comparison with what the row really
    // holds can notice that x and y have to be set again.
    ASSERT_TRUE(db_.run("UPDATE canvas_nodes SET x = 'text', y = NULL"));
    write("default", c.after);
    EXPECT_EQ(node("r", "COALESCE(asset_id, 'NULL') || printf(' %.1f %.1f %.1f %.1f ', x, y, width, height) || "
                        "COALESCE(deleted_at, 'live')"),
              c.row)
        << c.after << " over a damaged row";
  }
}

TEST_F(CanvasNodeWriterTest, RewriteRevivesADeletedNodeAndKeepsCreationTime) {
  write("default", R"({"id":"n"})");
  ASSERT_TRUE(db_.run("UPDATE canvas_nodes SET deleted_at = 5, created_at = 1"));
  // Called directly because the helper has its time fixed at 100. With 200 the update time moves,
  // while the creation time stays at the 1 set by hand.
  ASSERT_TRUE(migrate_canvas_items_to_nodes(db_, "default", json(R"({"id":"n"})"), 200, 0));
  EXPECT_EQ(node("n", "COALESCE(deleted_at, 'live') || '|' || created_at || '|' || updated_at"), "live|1|200");
}

}  // namespace
}  // namespace velmora::library
