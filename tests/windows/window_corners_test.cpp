// The davore's rounded corners and the window events that keep them right.
#include <gtest/gtest.h>

#include "shell/desktop.hpp"
#include "windows/window_corners.hpp"
#include "windows_fixture.hpp"

namespace velmora::windows::testing {
namespace {

// Tests give "main" an exact physical rectangle, apply the region, and read the result from the
// window's state. How often a region was really made is counted in the desktop's journal.
class WindowCornersTest : public WindowsTest {
 protected:
  // A second monitor at scale 1.5 right of the first.
  WindowCornersTest() : WindowsTest(on_monitors("1920x1080,2880x1620@1.5")) {}

  shell::Window sized(shell::PhysicalRect rect) {
    auto main = window("main");
    EXPECT_TRUE(main.set_min_size(std::nullopt));
    // EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
    // function that returns a window.
    EXPECT_TRUE(main.set_outer_rect(rect));
    return main;
  }
  std::optional<shell::RoundedRegion> region() { return state("main").region; }
  long regions_made() { return std::ranges::count(desktop().journal().operations(), "create_region"); }
};

// The ellipse is 32 times the scale, held between 1 and the shorter side: 32 x 1.5 = 48, a height
// of 20 cuts 32 down to 20, and 32 x 0.01 = 0.32 is raised to 1.
TEST_F(WindowCornersTest, TheEllipseIs32LogicalPixelsAtMostTheShorterSide) {
  const struct {
    shell::PhysicalRect rect;
    // Without a value the window's own scale is used, which is how the second case gets 48.
    std::optional<double> scale;
    shell::RoundedRegion expected;
  } cases[] = {
      {{{0, 0}, {880, 560}}, std::nullopt, {880, 560, 32}},
      {{{2000, 0}, {1320, 840}}, std::nullopt, {1320, 840, 48}},  // on the 1.5 monitor
      {{{0, 0}, {400, 20}}, std::nullopt, {400, 20, 20}},
      {{{0, 0}, {400, 300}}, 0.01, {400, 300, 1}},
  };
  for (const auto& c : cases) {
    // A fresh state for each case keeps the region remembered from the case before out of the
    // result.
    CornerRegionState state;
    ASSERT_TRUE(apply_window_corner_region(sized(c.rect), c.scale, state));
    EXPECT_EQ(region(), c.expected);
  }
}

TEST_F(WindowCornersTest, AnIdenticalRegionIsNotMadeTwice) {
  CornerRegionState state;
  const auto main = sized({{0, 0}, {880, 560}});
  ASSERT_TRUE(apply_window_corner_region(main, std::nullopt, state));
  // The state remembers what was applied, so the second call succeeds without making a region.
  // Only the new width of 900 below leads to another.
  ASSERT_TRUE(apply_window_corner_region(main, std::nullopt, state));
  EXPECT_EQ(regions_made(), 1);
  ASSERT_TRUE(apply_window_corner_region(sized({{0, 0}, {900, 560}}), std::nullopt, state));
  EXPECT_EQ(regions_made(), 2);
}

TEST_F(WindowCornersTest, AnEmptyWindowOrABadScaleIsLeftAlone) {
  CornerRegionState state;
  ASSERT_TRUE(apply_window_corner_region(sized({{0, 0}, {880, 560}}), std::nullopt, state));
  // A width of zero, a scale of zero and an infinite scale are each skipped with success, not
  // reported as errors.
  for (const auto& [rect, scale] : {std::pair<shell::PhysicalRect, std::optional<double>>{{{0, 0}, {0, 560}}, {}},
                                    {{{0, 0}, {880, 560}}, 0.0},
                                    {{{0, 0}, {880, 560}}, std::numeric_limits<double>::infinity()}}) {
    ASSERT_TRUE(apply_window_corner_region(sized(rect), scale, state));
  }
  EXPECT_EQ(regions_made(), 1);
  // The skipped calls must also leave the remembered region as it was, still 880 wide and marked
  // as applied.
  auto kept = state.lock();
  ASSERT_TRUE(kept);
  EXPECT_EQ((*kept)->width, 880);
  EXPECT_TRUE((*kept)->applied);
}

TEST_F(WindowCornersTest, FailuresAreNamedAndAFailedRegionIsTriedAgain) {
  CornerRegionState state;
  const auto main = sized({{0, 0}, {880, 560}});
  // Reading the size, making the region and setting it each have their own message. Every failure
  // is cleared before the next one is armed, or the call would stop at the earlier step.
  desktop().failures().fail("outer_rect", "bad handle (os error 1400)", "main");
  EXPECT_EQ(apply_window_corner_region(main, std::nullopt, state).error(), "读取窗口圆角尺寸失败: bad handle (os error 1400)");
  desktop().failures().clear_all();

  desktop().failures().fail("create_region", "out of memory (os error 8)");
  EXPECT_EQ(apply_window_corner_region(main, std::nullopt, state).error(), "创建窗口圆角区域失败: out of memory (os error 8)");
  desktop().failures().clear_all();

  // Here the region was made but not set. If the state counted it as applied, the later call with
  // the same values would be skipped and the window would stay without its corners.
  desktop().failures().fail("set_region", "invalid (os error 87)", "main");
  EXPECT_EQ(apply_window_corner_region(main, std::nullopt, state).error(), "应用窗口圆角区域失败: invalid (os error 87)");
  EXPECT_FALSE(region());
  desktop().failures().clear_all();
  ASSERT_TRUE(apply_window_corner_region(main, std::nullopt, state));  // same values, tried again
  EXPECT_EQ(region(), (shell::RoundedRegion{880, 560, 32}));

  CornerRegionState poisoned;
  (*poisoned.lock()).poison();
  EXPECT_EQ(apply_window_corner_region(main, std::nullopt, poisoned).error(), "poisoned lock: another task failed inside");
}

TEST_F(WindowCornersTest, TheInstalledHandlerFollowsResizesAndScaleChanges) {
  const auto main = sized({{0, 0}, {880, 560}});
  // Installing runs on the event loop and applies a region at once, before any window event.
  on_loop([&] { install_window_corners(main); });
  EXPECT_EQ(region(), (shell::RoundedRegion{880, 560, 32}));
  ASSERT_TRUE(main.set_size(shell::PhysicalSize{1000, 600}));
  EXPECT_EQ(region(), (shell::RoundedRegion{1000, 600, 32}));
  // Onto the monitor of scale 1.5: the scale the event carries decides.
  ASSERT_TRUE(main.set_position(shell::PhysicalPosition{2400, 0}));
  EXPECT_EQ(region(), (shell::RoundedRegion{1000, 600, 48}));
  // The count is taken after the scale change, and the next move stays on the second monitor, so
  // any further region would come from the move alone.
  const auto made = regions_made();
  ASSERT_TRUE(main.set_position(shell::PhysicalPosition{2500, 10}));  // a plain move changes nothing
  EXPECT_EQ(regions_made(), made);
}

TEST_F(WindowCornersTest, SetupAndUpdateFailuresGoToStandardError) {
  const auto main = sized({{0, 0}, {880, 560}});
  // The failure stays armed for both steps. The second message shows that the handler is installed
  // even when the first application fails.
  desktop().failures().fail("set_region", "invalid (os error 87)", "main");
  ::testing::internal::CaptureStderr();
  on_loop([&] { install_window_corners(main); });
  ASSERT_TRUE(main.set_size(shell::PhysicalSize{900, 600}));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "main window corner setup failed: 应用窗口圆角区域失败: invalid (os error 87)\n"
            "main window corner update failed: 应用窗口圆角区域失败: invalid (os error 87)\n");
}

}  // namespace
}  // namespace velmora::windows::testing
