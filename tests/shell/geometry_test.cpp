/*
 * Checks the arithmetic that places windows: rounding doubles to pixels, converting between
 * logical and physical units, testing points against rectangles, and turning layout text into
 * monitors. Everything is a plain call with a value to compare, and no state is shared between the
 * tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "shell/geometry.hpp"
#include "shell/monitor.hpp"

namespace velmora::shell {
namespace {

TEST(Geometry, CoordinatesRoundHalvesAwayFromZeroAndSaturate) {
  // One input has two expected results, because coordinates are signed while extents are not.
  struct Case {
    double value;
    std::int32_t coordinate;
    std::uint32_t extent;
  };
  // The two columns part below zero: -2.5 rounds to -3 as a coordinate but is held at 0 as an
  // extent. NaN gives 0 for both, and values out of range stop at the limit of the type.
  const Case cases[] = {
      {0.5, 1, 1},
      {-0.5, -1, 0},
      {1.49, 1, 1},
      {-2.5, -3, 0},
      {std::numeric_limits<double>::quiet_NaN(), 0, 0},
      {1e12, std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::uint32_t>::max()},
      {-1e12, std::numeric_limits<std::int32_t>::min(), 0},
      {std::numeric_limits<double>::infinity(), std::numeric_limits<std::int32_t>::max(),
       std::numeric_limits<std::uint32_t>::max()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_coordinate(c.value), c.coordinate) << c.value;
    EXPECT_EQ(to_extent(c.value), c.extent) << c.value;
  }
}

TEST(Geometry, LogicalAndPhysicalAtScaleOneAndAHalf) {
  EXPECT_EQ(to_physical(LogicalSize{1280, 920}, 1.5), (PhysicalSize{1920, 1380}));
  // 100.5 * 1.5 = 150.75 -> 151; -33 * 1.5 = -49.5 -> -50 (away from zero).
  EXPECT_EQ(to_physical(LogicalPosition{100.5, -33}, 1.5), (PhysicalPosition{151, -50}));
  EXPECT_EQ(to_logical(PhysicalPosition{150, -45}, 1.5), (LogicalPosition{100, -30}));
  EXPECT_EQ(to_logical(PhysicalSize{1920, 1380}, 1.5), (LogicalSize{1280, 920}));
}

TEST(Geometry, RectContainsItsTopLeftButNotItsFarEdge) {
  // Covers x from -100 up to but not including 0, and y from 0 up to but not including 50, so (-1,
  // 49) is the last pixel inside.
  const PhysicalRect rect{{-100, 0}, {100, 50}};
  EXPECT_TRUE(rect.contains({-100, 0}));
  EXPECT_TRUE(rect.contains({-1, 49}));
  EXPECT_FALSE(rect.contains({0, 0}));
  EXPECT_FALSE(rect.contains({-50, 50}));
  EXPECT_EQ(rect.distance_squared({-50, 25}), 0);
  // Only the sign is checked, which leaves open whether the distance is measured to the last pixel
  // or to the edge.
  EXPECT_GT(rect.distance_squared({10, 25}), 0);
}

TEST(MonitorLayout, DefaultIsOneFullHdMonitorWithTaskbar) {
  const auto monitors = default_monitor_layout();
  ASSERT_EQ(monitors.size(), 1u);
  EXPECT_EQ(monitors[0].bounds, (PhysicalRect{{0, 0}, {1920, 1080}}));
  EXPECT_EQ(monitors[0].work_area, (PhysicalRect{{0, 0}, {1920, 1040}}));
  EXPECT_EQ(monitors[0].scale_factor, 1.0);
}

TEST(MonitorLayout, ParsesSizesScalesAndPositions) {
  // The entries give a scale only, a position only, and neither. In "+-1920" the plus starts the
  // coordinate and the minus belongs to its value.
  const auto monitors = parse_monitor_layout("2560x1440@1.5,1920x1080+-1920+100,800x600");
  ASSERT_TRUE(monitors) << monitors.error();
  ASSERT_EQ(monitors->size(), 3u);
  const Monitor& first = (*monitors)[0];
  EXPECT_EQ(first.name, "DISPLAY1");
  EXPECT_EQ(first.bounds, (PhysicalRect{{0, 0}, {2560, 1440}}));
  EXPECT_EQ(first.scale_factor, 1.5);
  // The taskbar is 40 logical pixels: 60 physical at 1.5.
  EXPECT_EQ(first.work_area.size, (PhysicalSize{2560, 1380}));
  // This monitor spans x from -1920 to 0, left of the first. The third is therefore expected at
  // 2560, the furthest right edge so far, and not at 0, where the monitor listed just before it
  // ends.
  EXPECT_EQ((*monitors)[1].bounds.position, (PhysicalPosition{-1920, 100}));
  EXPECT_EQ((*monitors)[1].scale_factor, 1.0);
  // Without a position, a monitor sits right of those before it.
  EXPECT_EQ((*monitors)[2].bounds.position, (PhysicalPosition{2560, 0}));
  EXPECT_EQ((*monitors)[2].name, "DISPLAY3");
}

TEST(MonitorLayout, RefusesMalformedText) {
  // Covers missing or zero dimensions, a scale that is empty, zero, negative or not a number, a
  // position lacking its second coordinate, and text left over after a valid entry, such as a
  // trailing comma.
  for (const char* text : {"", "1920", "1920x", "x1080", "0x1080", "1920x1080@", "1920x1080@0", "1920x1080@-1",
                           "1920x1080+5", "1920x1080+5+", "1920x1080+5+5junk", "1920x1080,", "1920x1080@nan"}) {
    EXPECT_FALSE(parse_monitor_layout(text)) << text;
  }
  // A minus can also start the coordinate directly, giving the same -1920 as the "+-1920" form.
  const auto negative = parse_monitor_layout("1920x1080-1920+0");
  ASSERT_TRUE(negative) << negative.error();
  EXPECT_EQ((*negative)[0].bounds.position, (PhysicalPosition{-1920, 0}));
}

}  // namespace
}  // namespace velmora::shell
