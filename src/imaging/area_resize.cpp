/*
 * Resizes a picture by weighting each source pixel with the area it shares with a target pixel.
 * The shares are worked out once per axis, and the weight of a source pixel is its row share times
 * its column share. Each target row is summed in doubles and rounded to bytes only once complete,
 * so rounding errors do not add up.
 */
#include "imaging/area_resize.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace velmora::imaging {
namespace {

struct Share {
  std::uint32_t source;
  double weight;
};

// For every target index, the source indices its span covers and their
// shares of it (summing to 1).
std::vector<std::vector<Share>> shares(std::uint32_t source_size, std::uint32_t target_size) {
  const double scale = static_cast<double>(source_size) / target_size;
  std::vector<std::vector<Share>> all(target_size);
  for (std::uint32_t i = 0; i < target_size; ++i) {
    // Taking 3 pixels to 2 gives a scale of 1.5: target 0 spans 0 to 1.5, so source 0 gets 1 / 1.5
    // = 0.667 and source 1 gets 0.5 / 1.5 = 0.333.
    const double low = i * scale;
    const double high = std::min<double>((i + 1) * scale, source_size);
    const auto first = static_cast<std::uint32_t>(std::floor(low));
    const auto end = std::min<std::uint32_t>(static_cast<std::uint32_t>(std::ceil(high)), source_size);
    for (std::uint32_t s = first; s < end; ++s) {
      const double covered = std::min<double>(high, s + 1.0) - std::max<double>(low, s);
      if (covered > 0) all[i].push_back({s, covered / (high - low)});
    }
  }
  return all;
}

}  // namespace

Picture resize_area_average(const Picture& picture, std::uint32_t width, std::uint32_t height) {
  const std::uint32_t channels = picture.channels;
  const auto columns = shares(picture.width, width);
  const auto rows = shares(picture.height, height);
  Picture out{width, height, channels, std::vector<std::uint8_t>(std::size_t{width} * height * channels)};
  std::vector<double> row_sum(std::size_t{width} * channels);
  for (std::uint32_t y = 0; y < height; ++y) {
    // One buffer serves all target rows, so the sums of the row before must be cleared.
    std::fill(row_sum.begin(), row_sum.end(), 0.0);
    for (const auto& row : rows[y]) {
      const std::uint8_t* source = picture.pixels.data() + std::size_t{row.source} * picture.width * channels;
      for (std::uint32_t x = 0; x < width; ++x) {
        for (const auto& column : columns[x]) {
          const double weight = row.weight * column.weight;
          for (std::uint32_t c = 0; c < channels; ++c) {
            row_sum[std::size_t{x} * channels + c] += weight * source[std::size_t{column.source} * channels + c];
          }
        }
      }
    }
    std::uint8_t* target = out.pixels.data() + std::size_t{y} * width * channels;
    for (std::size_t i = 0; i < row_sum.size(); ++i) {
      // Rounds to the nearest value and bounds it before it is narrowed to a byte.
      target[i] = static_cast<std::uint8_t>(std::clamp(std::lround(row_sum[i]), 0L, 255L));
    }
  }
  return out;
}

}  // namespace velmora::imaging
