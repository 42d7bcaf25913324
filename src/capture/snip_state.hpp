#pragma once
// What a snip keeps between its commands, each part behind its own lock:
//   - the davore's rectangle while snip mode stretches it over its monitor;
//   - the screens captured when a capture-based snip began, until the
//     selection is completed (taken out) or the snip is recovered (dropped).
#include <cstdint>
#include <optional>
#include <vector>

#include "core/poisoned_mutex.hpp"
#include "platform/rgba_image.hpp"

namespace velmora::capture {

// Physical pixels: outer position and outer size.
struct SavedRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// One display captured whole, with its desktop position (not scaled).
struct CapturedScreen {
  platform::RgbaImage image;
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// Every display as it was when the snip began, and the union of their
// rectangles (the area the snip window covers).
struct SnipCapture {
  std::vector<CapturedScreen> screens;
  std::int32_t origin_x = 0;
  std::int32_t origin_y = 0;
  std::uint32_t width = 1;
  std::uint32_t height = 1;
};

struct SnipState {
  core::Poisonable<std::optional<SavedRect>> saved_davore_rect;
  core::Poisonable<std::optional<SnipCapture>> capture_cache;
};

}  // namespace velmora::capture
