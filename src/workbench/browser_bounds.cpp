/*
 * Keeps a child web view's window and the page inside it in step as it is placed, shown and
 * hidden. Bounds come in as offsets from the parent's client area, are checked and scaled, and
 * then become a screen rectangle. The window is always handled first and the page second, through
 * sync_page_bounds. Errors from the window are returned, while errors from the page's controller
 * are only printed.
 */
#include "workbench/browser_bounds.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include "platform/web_view.hpp"
#include "shell/desktop.hpp"
#include "shell/window.hpp"

namespace velmora::workbench {
namespace {

// The finite test also turns away NaN; both ends of the range are allowed.
bool bounds_value_valid(double value) { return std::isfinite(value) && value >= 0 && value <= kMaxBoundsValue; }

void report_sync_failure(const std::string& text) {
  std::fprintf(stderr, "[workbench-browser] failed to synchronize page bounds: %s\n", text.c_str());
}

}  // namespace

// An offset may be 0, but width and height must be at least 1.
bool browser_bounds_valid(const BrowserBounds& bounds) {
  return bounds_value_valid(bounds.x) && bounds_value_valid(bounds.y) && bounds_value_valid(bounds.width) &&
         bounds_value_valid(bounds.height) && bounds.width >= 1 && bounds.height >= 1;
}

shell::PhysicalRect physical_bounds(const BrowserBounds& bounds, double scale) {
  const auto width = shell::to_coordinate(bounds.width * scale);
  const auto height = shell::to_coordinate(bounds.height * scale);
  // Negative extents become 0 before the cast, which would otherwise wrap them to huge unsigned
  // sizes. At scale 1.25, an offset of 100 becomes 125.
  return {{shell::to_coordinate(bounds.x * scale), shell::to_coordinate(bounds.y * scale)},
          {static_cast<std::uint32_t>(std::max(width, 0)), static_cast<std::uint32_t>(std::max(height, 0))}};
}

core::Result<void> apply_child_webview_bounds(const shell::Window& child, const shell::Window& parent,
                                              const BrowserBounds& bounds, double scale) {
  // Checked first, so invalid bounds leave the child untouched.
  if (!browser_bounds_valid(bounds)) return core::fail(std::string(kInvalidBoundsText));
  VELMORA_TRY(child.native_handle());
  // The virtual desktop keeps every window in screen coordinates: a child's
  // place is its parent's client origin plus the offset.
  auto origin = parent.inner_position();
  VELMORA_TRY(origin);
  auto rect = physical_bounds(bounds, scale);
  // The sum is made in 64 bits and saturated: an origin of -100 and an offset of 250 give 150.
  rect.position = {shell::saturate_coordinate(std::int64_t{origin->x} + rect.position.x),
                   shell::saturate_coordinate(std::int64_t{origin->y} + rect.position.y)};
  // Placed before it is shown, so the child does not appear at its old position.
  VELMORA_TRY(child.set_outer_rect(rect));
  VELMORA_TRY(child.show());
  // Read after the resize, because the page fills the client area, which can be smaller than the
  // outer rectangle.
  auto client = child.inner_size();
  VELMORA_TRY(client);
  return sync_page_bounds(child, true, static_cast<std::int32_t>(client->width),
                          static_cast<std::int32_t>(client->height));
}

core::Result<void> hide_child_webview(const shell::Window& child) {
  VELMORA_TRY(child.native_handle());
  VELMORA_TRY(child.hide());
  // No size is passed, since sync_page_bounds ignores it when hiding.
  return sync_page_bounds(child, false);
}

core::Result<void> sync_page_bounds(const shell::Window& child, bool visible, std::int32_t width,
                                    std::int32_t height) {
  // The values are captured by copy. The returned result covers the hand-over, not what the
  // controller does with it.
  return child.desktop().with_webview(child.label(), [=](platform::WebViewController& controller) {
    if (visible) {
      if (auto sized = controller.set_bounds(width, height); !sized) {
        // A page that could not be sized is not made visible either.
        return report_sync_failure(platform::web_view_error_text(sized.error()));
      }
    }
    if (auto shown = controller.set_visible(visible); !shown) {
      report_sync_failure(platform::web_view_error_text(shown.error()));
    }
  });
}

}  // namespace velmora::workbench
