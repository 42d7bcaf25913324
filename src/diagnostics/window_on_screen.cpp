#include "diagnostics/window_on_screen.hpp"

#include <cstdint>

namespace velmora::diagnostics {
namespace {

// Strict overlap of [a, a + a_len) and [b, b + b_len), in 64 bits so no sum overflows.
bool overlaps(std::int64_t a, std::int64_t a_len, std::int64_t b, std::int64_t b_len) {
  return b < a + a_len && a < b + b_len;
}

}  // namespace

bool window_on_screen(shell::PhysicalRect window, const std::vector<shell::Monitor>& monitors) {
  if (window.size.width == 0 || window.size.height == 0) return false;
  for (const shell::Monitor& monitor : monitors) {
    const shell::PhysicalRect& work = monitor.work_area;
    if (work.size.width == 0 || work.size.height == 0) continue;
    if (overlaps(window.position.x, window.size.width, work.position.x, work.size.width) &&
        overlaps(window.position.y, window.size.height, work.position.y, work.size.height)) {
      return true;
    }
  }
  return false;
}

}  // namespace velmora::diagnostics
