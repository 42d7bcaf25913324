#pragma once
// Resampling by area averaging: each target pixel is the mean of the source
// area it covers, partly covered source pixels weighted by their share. When
// the target is larger, that area is smaller than one source pixel and the
// neighbours it straddles are blended.
#include <cstdint>

#include "imaging/image_codec.hpp"

namespace velmora::imaging {

// Any size in either direction; channels are kept. Width and height above 0.
Picture resize_area_average(const Picture& picture, std::uint32_t width, std::uint32_t height);

}  // namespace velmora::imaging
