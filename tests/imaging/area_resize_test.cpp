// Area averaging: reductions average what each target pixel covers, partial
// pixels by their share; enlargements blend the neighbours they straddle.
#include <gtest/gtest.h>

#include "imaging/area_resize.hpp"

namespace velmora::imaging {
namespace {

Picture grey(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> values) {
  return Picture{width, height, 1, std::move(values)};
}

TEST(AreaResize, AveragesCoveredAreaInBothDirections) {
  const struct {
    Picture source;
    std::uint32_t width;
    std::uint32_t height;
    std::vector<std::uint8_t> expected;
  } cases[] = {
      {grey(4, 1, {0, 100, 200, 250}), 2, 1, {50, 225}},
      {grey(3, 1, {0, 90, 180}), 2, 1, {30, 150}},               // the middle pixel split in halves
      {grey(2, 2, {0, 40, 80, 120}), 1, 1, {60}},
      {grey(2, 1, {0, 200}), 4, 1, {0, 0, 200, 200}},            // each target inside one source pixel
      {grey(2, 1, {0, 200}), 3, 1, {0, 100, 200}},               // the middle one straddles both
      {grey(1, 1, {77}), 3, 2, {77, 77, 77, 77, 77, 77}},
  };
  for (const auto& c : cases) {
    const auto out = resize_area_average(c.source, c.width, c.height);
    EXPECT_EQ(out.width, c.width);
    EXPECT_EQ(out.height, c.height);
    EXPECT_EQ(out.pixels, c.expected) << c.width << "x" << c.height;
  }
  // Channels stay apart.
  const Picture rgba{2, 1, 4, {10, 20, 30, 255, 30, 40, 50, 0}};
  EXPECT_EQ(resize_area_average(rgba, 1, 1).pixels, (std::vector<std::uint8_t>{20, 30, 40, 128}));
}

}  // namespace
}  // namespace velmora::imaging
