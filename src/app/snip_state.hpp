#pragma once
// What snip mode keeps while the davore is out of the way: the rectangle to
// put it back to.
#include <cstdint>
#include <optional>

#include "core/poisoned_mutex.hpp"

namespace velmora::app {

struct SavedRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

struct SnipState {
  core::Poisonable<std::optional<SavedRect>> saved_davore_rect;
};

}  // namespace velmora::app
