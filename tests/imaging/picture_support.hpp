#pragma once
// Pictures made in memory for the tests of imaging and of the folders that
// use it.
#include <array>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "imaging/image_codec.hpp"

namespace velmora::imaging::testing {

// An RGBA picture of one colour.
inline Picture solid_picture(std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 4> rgba) {
  Picture picture{width, height, 4, {}};
  picture.pixels.reserve(std::size_t{width} * height * 4);
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i) picture.pixels.insert(picture.pixels.end(), rgba.begin(), rgba.end());
  return picture;
}

inline std::vector<std::uint8_t> png_bytes(const Picture& picture) {
  auto png = encode_png(picture);
  if (!png) throw std::runtime_error(png.error());
  return std::move(*png);
}

}  // namespace velmora::imaging::testing
