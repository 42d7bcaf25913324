// The active canvas of a scope and its hand-over when a canvas is trashed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "canvas/canvas_fixture.hpp"

namespace velmora::canvas {
namespace {

using test::ok;
using testing::CanvasDbTest;
using ::testing::StartsWith;

using ActiveCanvasTest = CanvasDbTest;

TEST_F(ActiveCanvasTest, EmptyScopeGetsItsDefaultCanvasActive) {
  const CanvasRecord active = ok(repo().get_active_canvas(scope("p1", "lib")));
  EXPECT_THAT(active.id, StartsWith("canvas-default-"));
  EXPECT_EQ(active.name, "默认画布");
  EXPECT_EQ(active.project_id, "p1");
  EXPECT_TRUE(active.is_active);
  // The read itself writes: asking an empty scope for its active canvas stores one row, and no
  // more than one.
  EXPECT_EQ(count("SELECT COUNT(*) FROM canvases"), 1);
}

// Two live canvases, neither active: the preferred one takes the flag.
struct PreferredCase {
  const char* name;
  // Each row gives a canvas's last opened time, last updated time and sort place. They decide in
  // that order: the later opening wins, then the later update, then the lower sort place.
  std::int64_t a_opened, a_updated, a_sort;
  std::int64_t b_opened, b_updated, b_sort;
  const char* expected;
};

// GoogleTest finds this through the type's namespace and then shows a failing case by its name
// instead of its raw bytes.
void PrintTo(const PreferredCase& c, std::ostream* out) { *out << c.name; }

class PreferredCanvasTest : public CanvasDbTest, public ::testing::WithParamInterface<PreferredCase> {};

TEST_P(PreferredCanvasTest, TakesTheFlagAndIsOpenedNow) {
  const PreferredCase& c = GetParam();
  insert_canvas("a", c.a_sort, false, c.a_opened, c.a_updated);
  insert_canvas("b", c.b_sort, false, c.b_opened, c.b_updated);
  // Moves the clock after the rows are written, so the opening time checked below is the one set
  // by the read, not by the insert.
  advance(1000);
  const CanvasRecord active = ok(repo().get_active_canvas(scope()));
  EXPECT_EQ(active.id, c.expected);
  EXPECT_TRUE(active.is_active);
  EXPECT_EQ(active.last_opened_at, now());
  // Whichever canvas lost must stay without the flag, since a scope has one active canvas.
  EXPECT_FALSE(record(active.id == "a" ? "b" : "a").is_active);
}

// In the first case a wins by opening at 20 against 10, although b was updated later (9 against
// 1). In the second both opened at 10, so b's update at 9 beats 1. In the third both times tie,
// and b's sort place 2 beats 3.
INSTANTIATE_TEST_SUITE_P(Order, PreferredCanvasTest,
                         ::testing::Values(PreferredCase{"LaterOpened", 20, 1, 0, 10, 9, 0, "a"},
                                           PreferredCase{"LaterUpdatedOnTie", 10, 1, 0, 10, 9, 0, "b"},
                                           PreferredCase{"LowerSortOnTie", 10, 5, 3, 10, 5, 2, "b"}),
                         [](const ::testing::TestParamInfo<PreferredCase>& each) { return std::string(each.param.name); });

TEST_F(ActiveCanvasTest, ActivatingMovesTheFlagAndStampsTheWholeScope) {
  insert_canvas("a", 0, true);
  insert_canvas("b", 1);
  insert_canvas("elsewhere", 2, true);
  // insert_canvas is given no project here, so the row is moved to p2 by hand. It then holds the
  // flag of a different scope.
  ASSERT_TRUE(db().run("UPDATE canvases SET project_id = 'p2' WHERE id = 'elsewhere'"));
  advance(100);
  // The scope passed is not the canvas's own: the canvas's scope counts.
  const CanvasRecord b = ok(repo().set_active_canvas(scope("p2"), "b"));
  EXPECT_TRUE(b.is_active);
  EXPECT_EQ(b.last_opened_at, now());
  const CanvasRecord a = record("a");
  EXPECT_FALSE(a.is_active);
  // The canvas that loses the flag is written with the same update time as the one that gains it,
  // but its opening time stays as it was.
  EXPECT_EQ(a.updated_at, b.updated_at);
  EXPECT_NE(a.last_opened_at, now());
  // Project p2 was the scope passed in, yet its active canvas keeps the flag.
  EXPECT_TRUE(record("elsewhere").is_active);
}

TEST_F(ActiveCanvasTest, OnlyLiveCanvasesCanBeActivated) {
  insert_canvas("a", 0, true);
  insert_canvas("b", 1);
  ok(repo().soft_delete_canvas("b"));
  // A trashed canvas and an unknown id give the same error, so a caller cannot tell them apart by
  // it.
  for (const char* id : {"b", "missing"}) {
    auto result = repo().set_active_canvas(scope(), id);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "canvas not found");
  }
}

TEST_F(ActiveCanvasTest, TrashingAnInactiveCanvasLeavesTheActiveOne) {
  insert_canvas("a", 0, true);
  insert_canvas("b", 1);
  const SoftDeleteOutcome outcome = ok(repo().soft_delete_canvas("b"));
  // An empty id means that no hand-over took place, not that the scope has no active canvas.
  EXPECT_EQ(outcome.active_canvas_id, std::nullopt);
  EXPECT_EQ(outcome.deleted_canvas_id, "b");
  EXPECT_TRUE(record("a").is_active);
  EXPECT_EQ(record("b").deleted_at, now());
}

TEST_F(ActiveCanvasTest, TrashingTheActiveCanvasHandsTheFlagToTheLatestOpened) {
  // The fourth argument is the last opened time. With a gone, b at 20 wins over c at 10.
  insert_canvas("a", 0, true, 30);
  insert_canvas("b", 1, false, 20);
  insert_canvas("c", 2, false, 10);
  const SoftDeleteOutcome outcome = ok(repo().soft_delete_canvas("a"));
  EXPECT_EQ(outcome.active_canvas_id, "b");
  EXPECT_TRUE(record("b").is_active);
  EXPECT_FALSE(record("a").is_active);
}

TEST_F(ActiveCanvasTest, TrashingTheLastLiveCanvasMakesANewActiveDefault) {
  insert_canvas("only", 4, true);
  const SoftDeleteOutcome outcome = ok(repo().soft_delete_canvas("only"));
  ASSERT_TRUE(outcome.active_canvas_id);
  EXPECT_THAT(*outcome.active_canvas_id, StartsWith("canvas-default-"));
  const CanvasRecord fresh = record(*outcome.active_canvas_id);
  EXPECT_TRUE(fresh.is_active);
  // The new default starts at place 0 and does not take over the 4 of the canvas it replaces.
  EXPECT_EQ(fresh.sort_order, 0);
  EXPECT_EQ(fresh.name, "默认画布");
  const CanvasRecord trashed = record("only");
  EXPECT_FALSE(trashed.is_active);
  EXPECT_TRUE(trashed.deleted_at);

  // Trashing looks among live canvases, so a second attempt fails instead of stamping the row
  // again.
  auto again = repo().soft_delete_canvas("only");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "canvas not found");
}

TEST_F(ActiveCanvasTest, AFailedHandOverChangesNothing) {
  // This row has to go in before the trigger exists, because the trigger would refuse it too.
  insert_canvas("only", 0, true);
  // The replacement default canvas cannot be inserted on this connection.
  ASSERT_TRUE(db().execute_script(
      "CREATE TEMP TRIGGER refuse_default BEFORE INSERT ON canvases BEGIN SELECT RAISE(ABORT, 'refused by test'); END"));
  auto result = repo().soft_delete_canvas("only");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "refused by test");
  // Trashing and hand-over succeed or fail as one. If the mark or the cleared flag survived the
  // refused insert, the scope would be left without a live, active canvas.
  EXPECT_EQ(record("only").deleted_at, std::nullopt);
  EXPECT_TRUE(record("only").is_active);
}

}  // namespace
}  // namespace velmora::canvas
