// Canvases of a scope: the default canvas, creation, renaming, order, trash.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "canvas/canvas_fixture.hpp"
#include "canvas/canvas_scope.hpp"
#include "core/hash.hpp"

namespace velmora::canvas {
namespace {

using test::ok;
using testing::CanvasDbTest;
using testing::kStartMillis;
using ::testing::ElementsAre;

class CanvasRepositoryTest : public CanvasDbTest {
 protected:
  // Keeps the order of the list, so tests can compare sequences and not just membership.
  std::vector<std::string> ids(const CanvasList& list) {
    std::vector<std::string> out;
    for (const CanvasRecord& record : list) out.push_back(record.id);
    return out;
  }
};

// A missing id and a blank one both become `default`; others are trimmed. The ideographic space
// U+3000 counts as blank like the ASCII ones, so a scope typed with it doesn't become a separate
// one.
TEST(CanvasScopeTest, BlankAndPaddedIdsNormalise) {
  EXPECT_EQ(normalize_scope(std::nullopt, std::nullopt).project_id, "default");
  EXPECT_EQ(normalize_scope(std::string(" \u3000 "), std::nullopt).project_id, "default");
  EXPECT_EQ(normalize_scope(std::string(" p1 "), std::string("\tlib\n")).project_id, "p1");
  EXPECT_EQ(normalize_scope(std::string(" p1 "), std::string("\tlib\n")).library_id, "lib");
}

// Listing is not a pure read: a scope without canvases gets one, already active, so a caller never
// receives an empty list here.
TEST_F(CanvasRepositoryTest, ListingAnEmptyScopeCreatesItsActiveDefaultCanvas) {
  const CanvasList list = ok(repo().list_canvases(scope()));
  ASSERT_EQ(list.size(), 1u);
  const CanvasRecord& canvas = list[0];
  const std::string t = std::to_string(kStartMillis);
  // The hash input holds the time and the two ids of the scope, both `default` here.
  EXPECT_EQ(canvas.id, "canvas-default-" + t + "-" + core::stable_hash_bytes("canvas-default:" + t + ":default:default"));
  EXPECT_EQ(canvas.name, "默认画布");
  EXPECT_TRUE(canvas.is_active);
  EXPECT_FALSE(canvas.is_snapshot);
  EXPECT_EQ(canvas.sort_order, 0);
  EXPECT_EQ(canvas.created_at, kStartMillis);
  EXPECT_EQ(canvas.last_opened_at, kStartMillis);
  EXPECT_EQ(canvas.deleted_at, std::nullopt);
  // A second listing finds it and makes no other.
  EXPECT_EQ(ids(ok(repo().list_canvases(scope()))), ids(list));
}

TEST_F(CanvasRepositoryTest, CreatedCanvasIsTrimmedInactiveAndFollowsTheDefaultCanvas) {
  // Creating in an empty scope first makes the default canvas, which takes sort order 0 and stays
  // the active one. That is why this canvas gets 1 and the list below has two entries.
  const CanvasRecord mood = create("  Mood \n");
  EXPECT_EQ(mood.name, "Mood");
  EXPECT_FALSE(mood.is_active);
  EXPECT_EQ(mood.sort_order, 1);
  EXPECT_TRUE(std::regex_match(mood.id, std::regex("canvas-[0-9]+-[0-9a-f]{16}")));
  const CanvasList list = ok(repo().list_canvases(scope()));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(list[0].is_active);
  EXPECT_EQ(list[1].id, mood.id);
}

// Sort orders in the trash stay reserved: 9 + 1 = 10, where counting live canvases alone would
// give 6. A canvas restored later therefore doesn't land on a place that was given away.
TEST_F(CanvasRepositoryTest, NewCanvasGoesAfterTheLargestSortOrderTrashIncluded) {
  insert_canvas("a", 0, true);
  insert_canvas("b", 5);
  insert_canvas("trashed", 9);
  ASSERT_TRUE(db().run("UPDATE canvases SET deleted_at = 1 WHERE id = 'trashed'"));
  EXPECT_EQ(create("next").sort_order, 10);
}

TEST_F(CanvasRepositoryTest, BlankNamesAreRefusedBeforeAnythingIsWritten) {
  // The last name mixes an ideographic space with a tab, so the check has to use the same wide
  // trimming as scope ids.
  for (const char* name : {"", "   ", "\u3000\t"}) {
    auto created = repo().create_canvas(scope(), name);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), "canvas name cannot be empty");
  }
  // A count of 0 shows that the name is checked before even the default canvas is created.
  EXPECT_EQ(count("SELECT COUNT(*) FROM canvases"), 0);
  const CanvasRecord canvas = create("keep");
  auto renamed = repo().rename_canvas(canvas.id, "  ");
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error(), "canvas name cannot be empty");
}

// Renaming a trashed or unknown canvas is a success with an empty value, not an error. Callers
// must check the inner optional as well; a blank name, in contrast, is a real error.
TEST_F(CanvasRepositoryTest, RenameTrimsAndLeavesTrashedCanvasesAlone) {
  const CanvasRecord canvas = create("old");
  advance(10);
  const auto renamed = ok(repo().rename_canvas(canvas.id, " new "));
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->name, "new");
  EXPECT_EQ(renamed->updated_at, kStartMillis + 10);

  ASSERT_TRUE(repo().soft_delete_canvas(canvas.id));
  EXPECT_EQ(ok(repo().rename_canvas(canvas.id, "other")), std::nullopt);
  // Reads the row with the trash included, to prove that the refused rename really left the stored
  // name alone.
  EXPECT_EQ(record(canvas.id).name, "new");
  EXPECT_EQ(ok(repo().rename_canvas("missing", "x")), std::nullopt);
}

// `a` was active before it was deleted. Restoring must not bring that flag back, while sort order
// and last opening time survive the trip through the trash.
TEST_F(CanvasRepositoryTest, RestoredCanvasComesBackInactiveAtItsOldPlace) {
  insert_canvas("a", 3, true, 50);
  insert_canvas("b", 4);
  ok(repo().soft_delete_canvas("a"));
  advance(5);
  const auto restored = ok(repo().restore_canvas("a"));
  ASSERT_TRUE(restored);
  EXPECT_FALSE(restored->is_active);
  EXPECT_EQ(restored->deleted_at, std::nullopt);
  EXPECT_EQ(restored->sort_order, 3);
  EXPECT_EQ(restored->last_opened_at, 50);
  // A live canvas comes back unchanged; an unknown id gives nothing.
  EXPECT_EQ(ok(repo().restore_canvas("b"))->updated_at, record("b").updated_at);
  EXPECT_EQ(ok(repo().restore_canvas("nope")), std::nullopt);
}

TEST_F(CanvasRepositoryTest, PurgeTakesOnlyTrashedCanvasesWithEveryNodeRow) {
  insert_canvas("live", 0, true);
  insert_canvas("gone", 1);
  // Nodes 0 and 1 are already soft-deleted. They must be removed and counted too, which makes the
  // expected total 5 and not 3.
  for (int i = 0; i < 5; ++i)
    insert_node("n" + std::to_string(i), "gone", 0, 0, 1, 1, i, "{}", i < 2 ? std::optional<std::int64_t>(7) : std::nullopt);
  insert_node("other", "live", 0, 0, 1, 1, 0, "{}");

  // Purging needs a soft delete first. A live canvas and an unknown one are refused with different
  // messages, so a caller can tell them apart.
  auto refused = repo().permanently_delete_canvas("live");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "canvas is not in trash");
  auto missing = repo().permanently_delete_canvas("missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "canvas not found");

  ok(repo().soft_delete_canvas("gone"));
  const PurgeOutcome purged = ok(repo().permanently_delete_canvas("gone"));
  EXPECT_EQ(purged.deleted_canvas_id, "gone");
  EXPECT_EQ(purged.deleted_node_count, 5);
  EXPECT_EQ(count("SELECT COUNT(*) FROM canvases WHERE id = 'gone'"), 0);
  // The one row left is `other`, which belongs to the live canvas.
  EXPECT_EQ(count("SELECT COUNT(*) FROM canvas_nodes"), 1);
}

// These reads leave an empty scope empty, unlike `list_canvases`.
TEST_F(CanvasRepositoryTest, TrashReadsCreateNoDefaultCanvas) {
  EXPECT_EQ(ok(repo().get_canvas_trash_count(scope())), 0);
  EXPECT_TRUE(ok(repo().list_deleted_canvases(scope())).empty());
  EXPECT_EQ(ok(repo().get_canvas("anything")), std::nullopt);
  EXPECT_EQ(count("SELECT COUNT(*) FROM canvases"), 0);
}

TEST_F(CanvasRepositoryTest, TrashListsLatestDeletedFirstWithinItsScope) {
  insert_canvas("a", 0, true);
  insert_canvas("b", 1);
  insert_canvas("c", 2);
  ok(repo().soft_delete_canvas("b"));
  // The order depends on the deletion time, so the two deletions must not share a millisecond.
  advance(1);
  ok(repo().soft_delete_canvas("c"));
  create("elsewhere", scope("p2"));
  EXPECT_THAT(ids(ok(repo().list_deleted_canvases(scope()))), ElementsAre("c", "b"));
  EXPECT_EQ(ok(repo().get_canvas_trash_count(scope())), 2);
  // An id lookup doesn't find a trashed canvas, although the trash list does.
  EXPECT_EQ(ok(repo().get_canvas("b")), std::nullopt);
}

// Each canvas takes its position in the given list as its sort order, so `c` goes from 2 to 0. The
// update times 11 to 13 are far from the clock's value, so a stray write to them would be noticed.
TEST_F(CanvasRepositoryTest, ReorderRewritesSortOrdersWithoutTouchingUpdateTimes) {
  insert_canvas("a", 0, true, 0, 11);
  insert_canvas("b", 1, false, 0, 12);
  insert_canvas("c", 2, false, 0, 13);
  const CanvasList list = ok(repo().reorder_canvases(scope(), {"c", "b", "a"}));
  EXPECT_THAT(ids(list), ElementsAre("c", "b", "a"));
  EXPECT_EQ(list[0].sort_order, 0);
  EXPECT_EQ(list[2].sort_order, 2);
  EXPECT_EQ(record("a").updated_at, 11);
}

TEST_F(CanvasRepositoryTest, ReorderRefusesAnyListThatIsNotEachLiveCanvasOnce) {
  insert_canvas("a", 0, true);
  insert_canvas("b", 1);
  insert_canvas("trashed", 2);
  ASSERT_TRUE(db().run("UPDATE canvases SET deleted_at = 1 WHERE id = 'trashed'"));
  // In order: a live canvas left out, a trashed one added, one named twice, an unknown id, and an
  // empty list. The third and fourth also have more entries than there are live canvases, so
  // length alone would catch them.
  const std::vector<std::vector<std::string>> bad = {
      {"a"}, {"a", "b", "trashed"}, {"a", "b", "b"}, {"a", "b", "x"}, {}};
  for (const auto& order : bad) {
    auto result = repo().reorder_canvases(scope(), order);
    ASSERT_FALSE(result) << order.size();
    // "Active" in this message means not in the trash: `b` is not the active canvas but must still
    // be named.
    EXPECT_EQ(result.error(), "Canvas order must contain each active canvas exactly once");
  }
  // A refused order leaves the stored positions as they were.
  EXPECT_EQ(record("b").sort_order, 1);
}

TEST_F(CanvasRepositoryTest, RowsWithNullsReadAsDefaultsAndWrongTypesFail) {
  // Sets the id alone, so reading the row has to cope with columns that were never given a value.
  ASSERT_TRUE(db().run("INSERT INTO canvases (id) VALUES ('bare')"));
  const auto bare = ok(repo().get_canvas("bare"));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->name, "默认画布");
  EXPECT_EQ(bare->project_id, "default");
  EXPECT_EQ(bare->thumbnail_path, std::nullopt);
  EXPECT_FALSE(bare->is_active);
  // A NULL project never equals "default": the scope does not list it.
  for (const CanvasRecord& listed : ok(repo().list_canvases(scope()))) EXPECT_NE(listed.id, "bare");

  // 1.5 can't become an integer without loss, so SQLite keeps it as a real number even in an
  // integer column. A NULL gets a default on reading, but a wrong type must fail and name the
  // column.
  ASSERT_TRUE(db().run("UPDATE canvases SET sort_order = 1.5 WHERE id = 'bare'"));
  auto broken = repo().get_canvas("bare");
  ASSERT_FALSE(broken);
  EXPECT_THAT(broken.error(), ::testing::HasSubstr("sort_order"));
}

}  // namespace
}  // namespace velmora::canvas
