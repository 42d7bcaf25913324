// The calling window's geometry: resizing, the resize animation, bounds,
// dragging, snapping to the right and between notes, and mouse pass-through.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "shell/desktop.hpp"
#include "windows/note_snapping.hpp"
#include "windows_fixture.hpp"

namespace velmora::windows::testing {
namespace {

using namespace std::chrono_literals;

// Commands are called in the name of a window, and their effect is read back from that window's
// state, in physical pixels.
class WindowGeometryTest : public WindowsTest {
 protected:
  explicit WindowGeometryTest(WindowsTestOptions options = {}) : WindowsTest(std::move(options)) {}
  void place(const std::string& label, shell::PhysicalRect rect, bool visible = true) {
    // The minimum size is removed so that the sizes a test reads back later come from the
    // command's own limits.
    ASSERT_TRUE(window(label).set_min_size(std::nullopt));
    ASSERT_TRUE(window(label).set_outer_rect(rect));
    ASSERT_TRUE(visible ? window(label).show() : window(label).hide());
  }
  shell::PhysicalSize size(const std::string& label) { return state(label).size; }
};

// For "main" the width is held to 220 to 920 and the height to 160 to 820, so 1000 x 100 becomes
// 920 x 160. A note has a lower limit of 48 on each side, and its width of 1000 passes unchanged.
TEST_F(WindowGeometryTest, ResizeBoundsDependOnTheKindOfWindow) {
  const struct {
    std::string window;
    double width, height;
    shell::PhysicalSize expected;
  } cases[] = {
      {"main", 1000, 100, {920, 160}},
      {"main", 100, 1000, {220, 820}},
      {"note_1", 1000, 100, {1000, 100}},
      {"note_1", 10, 10, {48, 48}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(window(c.window).set_min_size(std::nullopt));
    ASSERT_TRUE(call("resize_current_window", {{"width", c.width}, {"height", c.height}}, c.window).ok);
    EXPECT_EQ(size(c.window), c.expected) << c.window << " " << c.width << " x " << c.height;
  }
  // The loop removed the minimum before each call, so this value was set by the command itself.
  EXPECT_EQ(state("note_1").min_size, (shell::LogicalSize{48, 48}));
  desktop().failures().fail("set_size", "too big", "note_2");
  EXPECT_EQ(call("resize_current_window", {{"width", 100}, {"height", 100}}, "note_2").error(), "too big");
}

TEST_F(WindowGeometryTest, TheAnimationEasesToTheTargetOnTheClock) {
  place("note_1", {{0, 0}, {100, 100}});
  ASSERT_TRUE(call("animate_current_window_resize", {{"width", 300}, {"height", 200}}, "note_1").ok);
  // The command returns before the animation has run on the loop. Waiting here lets the first step
  // happen while the clock still stands at the start.
  sync();
  EXPECT_EQ(size("note_1"), (shell::PhysicalSize{100, 100}));  // the first step is at the start
  // One pause of 16 ms brings one step. Sizes are rounded to whole pixels, so a height of 137.6
  // becomes 138.
  advance(16ms);
  // p = 16 / 110; e = 1 - (1 - p)^3 = 0.3757...: 100 + 200 e = 175, 100 + 100 e = 138.
  EXPECT_EQ(size("note_1"), (shell::PhysicalSize{175, 138}));
  // With the step above this makes seven pauses, 112 ms in all, which is past the 110 ms the
  // animation lasts.
  for (int step = 0; step < 6; ++step) advance(16ms);
  EXPECT_EQ(size("note_1"), (shell::PhysicalSize{300, 200}));
  // Comparing the size would not show an animation that goes on setting the same target, so the
  // calls are counted.
  const auto steps = std::ranges::count(desktop().journal().operations("note_1"), "set_size");
  advance(16ms);
  EXPECT_EQ(std::ranges::count(desktop().journal().operations("note_1"), "set_size"), steps);  // it has ended
}

TEST_F(WindowGeometryTest, AZeroDurationReachesTheTargetAfterTheFirstPause) {
  place("note_1", {{0, 0}, {100, 100}});
  // Even with no duration the first step keeps the starting size; the target comes only after a
  // pause of 16 ms.
  ASSERT_TRUE(call("animate_current_window_resize", {{"width", 300}, {"height", 200}, {"durationMs", 0}}, "note_1").ok);
  sync();
  advance(16ms);
  EXPECT_EQ(size("note_1"), (shell::PhysicalSize{300, 200}));
  // Three calls are expected in all, the first being the step that set the starting size before
  // the pause.
  const auto operations = desktop().journal().operations("note_1");
  // The step that reached the target, then the target once more.
  EXPECT_EQ(std::ranges::count(operations, "set_size"), 3);
}

// One animation runs at a time for the whole app, not one for each window: starting one on note_2
// leaves note_1 at the size it had reached.
TEST_F(WindowGeometryTest, ALaterStartOrACancelFromAnyWindowEndsAnAnimation) {
  place("note_1", {{0, 0}, {100, 100}});
  place("note_2", {{400, 0}, {100, 100}});
  ASSERT_TRUE(call("animate_current_window_resize", {{"width", 300}, {"height", 300}}, "note_1").ok);
  sync();
  advance(16ms);
  const auto mid_way = size("note_1");
  ASSERT_TRUE(call("animate_current_window_resize", {{"width", 200}, {"height", 200}}, "note_2").ok);
  // Eight pauses are 128 ms, enough for the new animation to finish and for the old one to show
  // itself if it were still running.
  for (int step = 0; step < 8; ++step) advance(16ms);
  EXPECT_EQ(size("note_1"), mid_way);
  EXPECT_EQ(size("note_2"), (shell::PhysicalSize{200, 200}));

  ASSERT_TRUE(call("animate_current_window_resize", {{"width", 100}, {"height", 100}}, "note_2").ok);
  sync();
  advance(16ms);
  // The cancel comes from "main", which is not the window being animated, and still stops note_2.
  ASSERT_TRUE(call("cancel_current_window_resize_animation", core::Json::object(), "main").ok);
  const auto stopped = size("note_2");
  EXPECT_NE(stopped, (shell::PhysicalSize{100, 100}));
  for (int step = 0; step < 8; ++step) advance(16ms);
  EXPECT_EQ(size("note_2"), stopped);
}

TEST_F(WindowGeometryTest, AnAnimationThatCannotReadTheStartFails) {
  // The starting size is read before the command answers, so this error reaches the caller and is
  // not lost on the loop.
  desktop().failures().fail("outer_size", "unknown size", "note_1");
  EXPECT_EQ(call("animate_current_window_resize", {{"width", 300}, {"height", 200}}, "note_1").error(), "unknown size");
}

TEST_F(WindowGeometryTest, UpdateBoundsKeepsTheRightEdgeWhenAsked) {
  place("main", {{1000, 100}, {400, 300}});
  // The right edge is at 1000 + 400 = 1400, so a width of 600 moves the left edge to 800. The top
  // stays at 100.
  ASSERT_TRUE(call("update_bounds", {{"width", 600}, {"height", 800}, {"keepRight", true}}).ok);
  EXPECT_EQ(state("main").rect(), (shell::PhysicalRect{{800, 100}, {600, 800}}));
  ASSERT_TRUE(call("update_bounds", {{"width", 300}, {"height", 300}, {"keepRight", false}}).ok);
  EXPECT_EQ(state("main").rect(), (shell::PhysicalRect{{800, 100}, {300, 300}}));
  // The position is read even without keepRight. When that fails the command still answers with
  // success but leaves the window unchanged.
  desktop().failures().fail("outer_position", "unknown", "main");
  EXPECT_TRUE(call("update_bounds", {{"width", 500}, {"height", 500}, {"keepRight", false}}).ok);
  EXPECT_EQ(state("main").size, (shell::PhysicalSize{300, 300}));  // nothing changed
}

TEST_F(WindowGeometryTest, SysUpdateBoundsPutsTheRightEdgeOnTheWorkArea) {
  place("main", {{100, 100}, {400, 300}});
  // The window's old right edge at 500 plays no part: the new one is the work area's, so the left
  // edge is 1920 - 500 = 1420.
  ASSERT_TRUE(call("sys_update_bounds", {{"width", 500}, {"height", 400}, {"keepRight", true}}).ok);
  EXPECT_EQ(state("main").rect(), (shell::PhysicalRect{{1420, 100}, {500, 400}}));
  // Unlike update_bounds, this command passes the error on.
  desktop().failures().fail("current_monitor", "no answer", "main");
  EXPECT_EQ(call("sys_update_bounds", {{"width", 500}, {"height", 400}, {"keepRight", true}}).error(), "no answer");
  // A monitor query that fails and one that finds no monitor are different cases, so the failure
  // must be cleared before the second is tried.
  desktop().failures().clear_all();
  // Without a monitor the left edge stays.
  desktop().set_monitors({});
  ASSERT_TRUE(call("sys_update_bounds", {{"width", 300}, {"height", 400}, {"keepRight", true}}).ok);
  EXPECT_EQ(state("main").rect(), (shell::PhysicalRect{{1420, 100}, {300, 400}}));
  desktop().failures().fail("set_size", "refused", "main");
  EXPECT_EQ(call("sys_update_bounds", {{"width", 300}, {"height", 400}, {"keepRight", false}}).error(), "refused");
}

TEST_F(WindowGeometryTest, DraggingAndSnappingToTheRight) {
  place("note_1", {{100, 100}, {200, 200}});
  // Fractions end up as whole pixels: 100 + 10.4 gives 110.
  ASSERT_TRUE(call("drag_window", {{"dx", 10.4}, {"dy", -20}}, "note_1").ok);
  EXPECT_EQ(state("note_1").position, (shell::PhysicalPosition{110, 80}));
  ASSERT_TRUE(call("sys_drag_window", {{"dx", -10}, {"dy", 20}}, "note_1").ok);
  EXPECT_EQ(state("note_1").position, (shell::PhysicalPosition{100, 100}));
  // The size changes and the right edge meets the work area's, 1920 - 300 = 1620, while the top
  // stays at 100.
  ASSERT_TRUE(call("snap_to_right", {{"width", 300}, {"height", 250}}, "note_1").ok);
  EXPECT_EQ(state("note_1").rect(), (shell::PhysicalRect{{1620, 100}, {300, 250}}));
}

TEST_F(WindowGeometryTest, MovingANoteSnapsItFlushToItsNeighbour) {
  place("note_1", {{100, 100}, {200, 200}});
  place("note_2", {{308, 150}, {200, 200}});
  // The right edge moves from 300 to 303, 5 pixels short of the neighbour's left edge at 308 and
  // within the threshold of 7, so the note lands at 308 - 200 = 108.
  ASSERT_TRUE(call("move_current_window_by", {{"dx", 3}, {"dy", 0}}, "note_1").ok);
  EXPECT_EQ(state("note_1").position, (shell::PhysicalPosition{108, 100}));
  // Flush now: a one-pixel drag keeps it there, a two-pixel drag lets it go.
  ASSERT_TRUE(call("move_current_window_by", {{"dx", 1}, {"dy", 0}}, "note_1").ok);
  EXPECT_EQ(state("note_1").position.x, 108);
  // The result 110 is still within 7 pixels of the flush position but is not pulled back.
  // Otherwise a slow drag in small steps could never part two notes.
  ASSERT_TRUE(call("move_current_window_by", {{"dx", 2}, {"dy", 0}}, "note_1").ok);
  EXPECT_EQ(state("note_1").position.x, 110);
  // A hidden neighbour does not count, and windows that are not notes never snap.
  ASSERT_TRUE(window("note_2").hide());
  place("note_1", {{100, 100}, {200, 200}});
  ASSERT_TRUE(call("move_current_window_by", {{"dx", 3}, {"dy", 0}}, "note_1").ok);
  EXPECT_EQ(state("note_1").position.x, 103);
}

TEST_F(WindowGeometryTest, MoveRejectsNonFiniteDeltas) {
  place("note_1", {{100, 100}, {200, 200}});
  const double infinity = std::numeric_limits<double>::infinity();
  // Infinity in either direction and NaN are refused for each axis before anything moves, as the
  // unchanged position at the end confirms.
  for (const core::Json& args : {core::Json{{"dx", infinity}, {"dy", 0}}, core::Json{{"dx", 0}, {"dy", -infinity}},
                                 core::Json{{"dx", std::nan("")}, {"dy", 0}}}) {
    EXPECT_EQ(call("move_current_window_by", args, "note_1").error(), "invalid move delta") << args.dump();
  }
  EXPECT_EQ(state("note_1").position, (shell::PhysicalPosition{100, 100}));
}

TEST(NoteSnapping, CandidatesThresholdsAndTies) {
  // Builds a 100 x 100 note whose proposed position is the old one plus the delta, so the snapping
  // can be checked without a desktop.
  const auto move = [](shell::PhysicalPosition before, std::int64_t dx, std::int64_t dy, std::int64_t threshold) {
    return NoteMove{before, dx, dy, {static_cast<std::int32_t>(before.x + dx), static_cast<std::int32_t>(before.y + dy)},
                    {100, 100}, threshold};
  };
  const std::vector<shell::PhysicalRect> neighbour = {{{300, 0}, {100, 100}}};
  // Right edge to the neighbour's left edge, within 7 but not 8.
  EXPECT_EQ(snap_note_position(move({190, 0}, 3, 0, 7), neighbour).x, 200);
  // From 189 the right edge reaches 292, 8 pixels from 300, and the note stays at 192. From 190 it
  // reaches 293, 7 pixels away, and snaps.
  EXPECT_EQ(snap_note_position(move({189, 0}, 3, 0, 7), neighbour).x, 192);
  // Left edges aligned from below; the y axis snaps its top to the neighbour's bottom.
  EXPECT_EQ(snap_note_position(move({296, 104}, 0, 0, 7), neighbour), (shell::PhysicalPosition{300, 100}));
  // Two neighbours at the same distance: the earlier one wins.
  const std::vector<shell::PhysicalRect> two = {{{300, 0}, {100, 100}}, {{90, 0}, {100, 100}}};
  // The note is proposed at 195: its right edge is 5 from 300 and its left edge 5 from 190. The
  // first neighbour in the list decides, giving 200 and not 190.
  EXPECT_EQ(snap_note_position(move({150, 0}, 45, 0, 5), two).x, 200);
  // Thresholds by scale.
  EXPECT_EQ(note_snap_threshold(0.5), 4);
  // The threshold is 7 pixels times the scale, giving 14 at scale 2, while 3.5 at scale 0.5
  // becomes 4.
  EXPECT_EQ(note_snap_threshold(1), 7);
  EXPECT_EQ(note_snap_threshold(2), 14);
}

TEST_F(WindowGeometryTest, PassThroughIsPerWindow) {
  ASSERT_TRUE(call("set_ignore_mouse", {{"ignore", true}}, "note_1").ok);
  EXPECT_TRUE(state("note_1").ignore_cursor_events);
  EXPECT_FALSE(state("main").ignore_cursor_events);
  ASSERT_TRUE(call("set_davore_pass_through", {{"ignore", true}}).ok);
  EXPECT_TRUE(state("main").ignore_cursor_events);
  // No window is named, so the failure is not tied to one label. The command answers with success
  // even though the change is refused.
  desktop().failures().fail("set_ignore_cursor_events", "refused");
  EXPECT_TRUE(call("set_davore_pass_through", {{"ignore", false}}).ok);
}

}  // namespace
}  // namespace velmora::windows::testing
