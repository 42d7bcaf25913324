// Copying displays, the crop arithmetic of a page selection, and cutting a
// selection out of the screens frozen when a snip began.
#include <gtest/gtest.h>

#include <limits>

#include "capture/capture_files.hpp"
#include "capture/snip_capture.hpp"
#include "capture_fixture.hpp"
#include "platform/screen_capture.hpp"

namespace velmora::capture::testing {
namespace {

// At scale 1 the stated size and the pixel buffer agree; the test of a dense display changes the
// size and scale afterwards.
platform::Display display(int number, std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height) {
  return {x, y, width, height, 1.0f, std::make_shared<platform::ImagePixels>(pattern_image(number, width, height))};
}

// Area positions count from the display's own corner: this one stands at x = 100 on the desktop,
// yet (10, 5) reads its pixel (10, 5).
TEST(CaptureArea, IsClippedToTheDisplayAndRefusedWhenNothingIsLeft) {
  const platform::Display screen = display(0, 100, 0, 50, 40);
  auto inside = platform::capture_area(screen, 10, 5, 4, 3);
  ASSERT_TRUE(inside);
  EXPECT_EQ(inside->width, 4u);
  EXPECT_EQ(inside->pixel(0, 0), pattern_pixel(0, 10, 5));

  // Columns 45 to 145 are cut at 50, which leaves 5, and rows -5 to 5 are cut at 0, which also
  // leaves 5. The first pixel kept is therefore from row 0.
  auto clipped = platform::capture_area(screen, 45, -5, 100, 10);
  ASSERT_TRUE(clipped);
  EXPECT_EQ(clipped->width, 5u);
  EXPECT_EQ(clipped->height, 5u);
  EXPECT_EQ(clipped->pixel(0, 0), pattern_pixel(0, 45, 0));

  // In turn: starting on the right edge, starting on the bottom edge, ending exactly at the left
  // edge (-20 + 20 = 0), and no width. Edges are exclusive, so touching one leaves nothing.
  for (auto [x, y, w, h] : {std::tuple{50, 0, 10u, 10u}, {0, 40, 1u, 1u}, {-20, 0, 20u, 5u}, {0, 0, 0u, 5u}}) {
    auto nothing = platform::capture_area(screen, x, y, w, h);
    ASSERT_FALSE(nothing) << x << "," << y;
    EXPECT_EQ(nothing.error(), "Area size is invalid");
  }
}

TEST(CaptureArea, CopiesDevicePixelsAtTheDisplaysScale) {
  // The buffer keeps its 200 x 100 device pixels while the stated size becomes 100 x 50 at scale
  // 2. An area at (10, 10) then starts at device pixel (20, 20), and its width of 5 gives 10
  // pixels.
  platform::Display dense = display(1, 0, 0, 200, 100);
  dense.width = 100;
  dense.height = 50;
  dense.scale = 2.0f;
  auto whole = platform::capture_display(dense);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->width, 200u);
  EXPECT_EQ(whole->height, 100u);
  auto area = platform::capture_area(dense, 10, 10, 5, 5);
  ASSERT_TRUE(area);
  EXPECT_EQ(area->width, 10u);
  EXPECT_EQ(area->pixel(0, 0), pattern_pixel(1, 20, 20));
}

TEST(DrawOver, BlendsBySourceAlpha) {
  auto canvas = platform::RgbaImage::filled(3, 1, platform::Rgba{100, 100, 100, 255});
  ASSERT_TRUE(canvas);
  // The last pixel has alpha 128: red is 200 * 128/255 + 100 * 127/255, about 150.2, and green and
  // blue are 100 * 127/255, about 49.8. The expected 150 and 50 are these values rounded, and the
  // canvas stays opaque.
  platform::RgbaImage source{3, 1, {200, 0, 0, 0, 200, 0, 0, 255, 200, 0, 0, 128}};
  platform::draw_over(*canvas, source, 0, 0);
  EXPECT_EQ(canvas->pixel(0, 0), (platform::Rgba{100, 100, 100, 255}));  // transparent: unchanged
  EXPECT_EQ(canvas->pixel(1, 0), (platform::Rgba{200, 0, 0, 255}));      // opaque: replaced
  EXPECT_EQ(canvas->pixel(2, 0), (platform::Rgba{150, 50, 50, 255}));    // half: blended

  auto small = platform::RgbaImage::filled(2, 2, platform::kOpaqueBlack);
  // At offset (-1, 1) source pixel (1, 0) lands on canvas (0, 1), and canvas row 0 lies above the
  // source and stays black.
  platform::draw_over(*small, pattern_image(3, 4, 4), -1, 1);  // parts outside are dropped
  EXPECT_EQ(small->pixel(0, 1), pattern_pixel(3, 1, 0));
  EXPECT_EQ(small->pixel(0, 0), platform::kOpaqueBlack);
}

TEST(UnionOf, SpansEveryRectangleAndNeverDropsBelowOnePixel) {
  const shell::PhysicalRect side_by_side[] = {{{-1920, 0}, {1920, 1080}}, {{0, -200}, {2560, 1440}}};
  // The right edge is 2560, so the width is 2560 + 1920 = 4480. The bottom is the larger of 1080
  // and -200 + 1440 = 1240, so the height is 1240 + 200 = 1440.
  const UnionRect both = union_of(side_by_side);
  EXPECT_EQ(both.left, -1920);
  EXPECT_EQ(both.top, -200);
  EXPECT_EQ(both.width, 4480u);
  EXPECT_EQ(both.height, 1440u);

  const shell::PhysicalRect tiny[] = {{{5, 5}, {1, 1}}};
  EXPECT_EQ(union_of(tiny).width, 1u);
  const shell::PhysicalRect empty[] = {{{5, 5}, {0, 0}}};
  EXPECT_EQ(union_of(empty).height, 1u);
  const shell::PhysicalRect far[] = {{{std::numeric_limits<std::int32_t>::max() - 10, 0}, {100, 2}}};
  EXPECT_EQ(union_of(far).width, 10u);  // the right edge saturates
}

TEST(ViewportSelection, ScalesRoundsAndKeepsInsideThePicture) {
  struct Case {
    ViewportRect selection;
    std::uint32_t w, h;
    PixelRect expected;
  };
  // Each picture side is divided by its viewport side to get the scale: the first case has 1000 /
  // 500 = 2 and 800 / 400 = 2, which doubles all four numbers. In the third, a start of -3 moves
  // to 0 without shortening the height, and a width of 500 from column 3 is cut to 97. In the NaN
  // case the start becomes 0 and the width 1, while the vertical side still scales by 50 / 10 = 5.
  const Case cases[] = {
      {{10, 20, 30, 40, 500, 400}, 1000, 800, {20, 40, 60, 80}},
      {{0.25, 0.25, 0.2, 0.2, 100, 100}, 100, 100, {0, 0, 1, 1}},           // 0.25 rounds to 0, width at least 1
      {{2.5, -3, 500, 10, 100, 100}, 100, 100, {3, 0, 97, 10}},            // halves away from zero; cut at the edge
      {{0, 0, 1, 1, 0, 0.5}, 300, 200, {0, 0, 300, 200}},                  // viewport below 1 counts as 1
      {{5000, 5000, 10, 10, 100, 100}, 100, 100, {99, 99, 1, 1}},          // start kept on the picture
      {{std::nan(""), 1, std::nan(""), 1, std::nan(""), 10}, 50, 50, {0, 5, 1, 5}},
      {{0, 0, 10, 10, 10, 10}, 0, 0, {0, 0, 1, 1}},                        // an empty picture counts as 1 x 1
  };
  for (const Case& c : cases) {
    EXPECT_EQ(viewport_selection(c.selection, c.w, c.h), c.expected)
        << c.selection.x << "," << c.selection.y << " " << c.selection.width;
  }
}

TEST(CaptureFileName, IsTheClocksMillisecondsAndRefusesTimesBefore1970) {
  EXPECT_EQ(*capture_file_name(core::ManualClock(1'700'000'000'123)), "davore_snip_area_1700000000123.png");
  EXPECT_EQ(capture_file_name(core::ManualClock(-1)).error(), "second time provided was later than self");
}

// Assembles a frozen capture without running a command. Each screen keeps its desktop position,
// and the union of the screens gives the origin and size that page selections are scaled against.
SnipCapture frozen(std::initializer_list<std::tuple<int, std::int32_t, std::int32_t, std::uint32_t, std::uint32_t>> screens) {
  std::vector<shell::PhysicalRect> rects;
  SnipCapture capture;
  for (auto [number, x, y, w, h] : screens) {
    capture.screens.push_back({pattern_image(number, w, h), x, y});
    rects.push_back({{x, y}, {w, h}});
  }
  const UnionRect bounds = union_of(rects);
  capture.origin_x = bounds.left;
  capture.origin_y = bounds.top;
  capture.width = bounds.width;
  capture.height = bounds.height;
  return capture;
}

TEST(CutSnipSelection, TakesASelectionInsideOneScreenStraightFromIt) {
  const SnipCapture capture = frozen({{0, 0, 0, 1920, 1080}, {1, 1920, 0, 1920, 1080}});
  EXPECT_EQ(capture.width, 3840u);
  // The page shows the union at half size.
  auto image = cut_snip_selection(capture, {1000, 100, 50, 20, 1920, 540});
  ASSERT_TRUE(image);
  ASSERT_EQ(image->width, 100u);
  ASSERT_EQ(image->height, 40u);
  EXPECT_EQ(image->pixel(0, 0), pattern_pixel(1, 80, 200));
  EXPECT_EQ(image->pixel(99, 39), pattern_pixel(1, 179, 239));
}

TEST(CutSnipSelection, ComposesASelectionAcrossScreensOnBlack) {
  const SnipCapture capture = frozen({{0, 0, 0, 1920, 1080}, {1, 1920, 0, 1280, 1024}});
  EXPECT_EQ(capture.width, 3200u);
  EXPECT_EQ(capture.height, 1080u);
  // Columns 1910 to 1930 straddle the seam at 1920, ten on each side. Screen 1 ends at row 1024,
  // 24 rows into the selection, and the right half has no screen below that.
  auto image = cut_snip_selection(capture, {1910, 1000, 20, 80, 3200, 1080});
  ASSERT_TRUE(image);
  ASSERT_EQ(image->width, 20u);
  ASSERT_EQ(image->height, 80u);
  for (std::uint32_t y = 0; y < 80; ++y) {
    for (std::uint32_t x = 0; x < 20; ++x) {
      const platform::Rgba expected = x < 10   ? pattern_pixel(0, 1910 + x, 1000 + y)
                                      : y < 24 ? pattern_pixel(1, x - 10, 1000 + y)
                                               : platform::kOpaqueBlack;  // below the smaller screen
      ASSERT_EQ(image->pixel(x, y), expected) << x << "," << y;
    }
  }
}

TEST(CutSnipSelection, StartsAtTheLeftmostScreenAndFillsGapsWithBlack) {
  const SnipCapture left_of_origin = frozen({{0, -1920, 0, 1920, 1080}, {1, 0, 0, 1920, 1080}});
  EXPECT_EQ(left_of_origin.origin_x, -1920);
  // The page's (0, 0) is the union's corner, here desktop (-1920, 0), so the cut begins at the
  // first pixel of screen 0 and not at the desktop's origin.
  auto first = cut_snip_selection(left_of_origin, {0, 0, 2, 2, 3840, 1080});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->pixel(0, 0), pattern_pixel(0, 0, 0));

  // No screens at all: the whole canvas stays black.
  SnipCapture none = left_of_origin;
  none.screens.clear();
  auto black = cut_snip_selection(none, {0, 0, 3, 3, 3840, 1080});
  ASSERT_TRUE(black);
  EXPECT_EQ(black->pixels, platform::RgbaImage::filled(3, 3, platform::kOpaqueBlack)->pixels);
}

}  // namespace
}  // namespace velmora::capture::testing
