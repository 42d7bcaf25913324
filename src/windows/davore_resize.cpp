/*
 * Sizes and places the main window on request, reading the numbers in one of two ways. The logical
 * requests look the window up, clamp the size to its monitor's work area, turn size and area into
 * physical pixels and set position and size in one call; they differ in which edge is held and how
 * far it may go. The anchored request does no clamping and refuses sizes or coordinates out of
 * range. Nothing is kept between calls: window, monitor and rectangle are read anew.
 */
#include "windows/davore_resize.hpp"

#include <algorithm>
#include <limits>

#include "core/result.hpp"
#include "shell/desktop.hpp"
#include "windows/davore_window.hpp"

namespace velmora::windows {
namespace {

// The largest width or height resize_davore_anchored takes, in physical pixels, itself included.
constexpr std::int32_t kAnchoredMaxExtent = 32'768;

// width and height are logical pixels, like the area they were fitted to, so physical_box can
// convert both with the area's scale.
struct Clamped {
  LogicalWorkArea area;
  double width = 0;
  double height = 0;
};

core::Result<shell::Window> find_main(const shell::AppHandle& app) {
  auto main = app.desktop().window(kDavoreWindowLabel);
  if (!main) return core::fail(std::string(kMainWindowMissingText));
  return *main;
}

// The minimum also raises the upper bound, so it wins on a small screen: a 1920 wide area turns a
// request for 3000 into 1880, while an 800 wide one still gives 880.
core::Result<Clamped> clamp_to_work_area(const shell::Window& main, double width, double height) {
  auto area = current_work_area_logical(main);
  VELMORA_TRY(area);
  return Clamped{*area, std::min(std::max(width, kDavoreMinWidth), std::max(area->width - 40, kDavoreMinWidth)),
                 std::min(std::max(height, kDavoreMinHeight), std::max(area->height, kDavoreMinHeight))};
}

// The handle and the window rectangle, as the window system reads them.
core::Result<shell::PhysicalRect> window_rect(const shell::Window& main) {
  VELMORA_TRY(main.native_handle());
  auto rect = main.outer_rect();
  if (!rect) return core::fail("GetWindowRect failed: " + rect.error());
  return rect;
}

core::Result<void> set_window_pos(const shell::Window& main, std::int32_t x, std::int32_t y, std::int32_t cx,
                                  std::int32_t cy) {
  // physical_box gives at least 1 for both, so neither becomes a huge unsigned value here.
  const shell::PhysicalSize size{static_cast<std::uint32_t>(cx), static_cast<std::uint32_t>(cy)};
  if (auto placed = main.set_outer_rect(shell::PhysicalRect{{x, y}, size}); !placed) {
    return core::fail("SetWindowPos failed: " + placed.error());
  }
  return {};
}

struct PhysicalBox {
  std::int32_t cx, cy, left, top, right, bottom;
};

// The clamped size and the work area in physical pixels of the area's scale.
PhysicalBox physical_box(const Clamped& c) {
  const double s = c.area.scale;
  return {std::max(shell::to_coordinate(c.width * s), 1),
          std::max(shell::to_coordinate(c.height * s), 1),
          shell::to_coordinate(c.area.x * s),
          shell::to_coordinate(c.area.y * s),
          shell::to_coordinate((c.area.x + c.area.width) * s),
          shell::to_coordinate((c.area.y + c.area.height) * s)};
}

// The top stays, moved down to the work area's top or up so the bottom stays inside.
std::int32_t clamped_top(const PhysicalBox& box, std::int64_t top) {
  // The first max is the lowest top allowed. In an area from 0 to 1040 with a height of 800, a top
  // of 500 becomes 240 and one of -30 becomes 0. A box taller than the area starts at the area's
  // top.
  return shell::saturate_coordinate(std::min<std::int64_t>(std::max<std::int64_t>(std::int64_t{box.bottom} - box.cy, box.top),
                                         std::max<std::int64_t>(top, box.top)));
}

core::Result<void> apply_davore_rect(const shell::Window& main, const Clamped& c, std::optional<std::int32_t> right) {
  auto rect = window_rect(main);
  VELMORA_TRY(rect);
  const PhysicalBox box = physical_box(c);
  // Without `right` the present right edge is held. The sum is made in 64 bits, as position plus
  // width can pass the 32-bit range.
  const std::int64_t r = right ? *right : std::int64_t{rect->position.x} + rect->size.width;
  // With r at 1900 and cx 900 in an area from 0 to 1920, x is 1000; with r at 2500 it is pulled
  // back to 1020.
  const std::int64_t x = std::min<std::int64_t>(std::max<std::int64_t>(std::int64_t{box.right} - box.cx, box.left),
                                                std::max<std::int64_t>(r - box.cx, box.left));
  return set_window_pos(main, shell::saturate_coordinate(x), clamped_top(box, rect->position.y), box.cx, box.cy);
}

// A window manager keeps a window on the screen: the davore grown past the
// work area's right edge is moved left until its right edge is the work
// area's, as the work-area clamp of the other resizes places it. Nothing the
// user asked for is lost, so that correction is no failure.
bool kept_inside_at_right(const shell::Window& main, const PhysicalBox& box, std::int32_t x, std::int32_t y) {
  // A box that ends inside the work area needs no such correction, so its failure stands.
  if (std::int64_t{x} + box.cx <= box.right) return false;
  const auto now = main.outer_rect();
  const shell::PhysicalRect clamped{{std::max(box.right - box.cx, box.left), y},
                                    {static_cast<std::uint32_t>(box.cx), static_cast<std::uint32_t>(box.cy)}};
  return now && *now == clamped;
}

core::Result<void> resize_keeping(const shell::AppHandle& app, double width, double height,
                                  std::optional<std::int32_t> right) {
  auto main = find_main(app);
  VELMORA_TRY(main);
  auto clamped = clamp_to_work_area(*main, width, height);
  VELMORA_TRY(clamped);
  return apply_davore_rect(*main, *clamped, right);
}

}  // namespace

core::Result<void> resize_davore_within_work_area(const shell::AppHandle& app, double width, double height) {
  return resize_keeping(app, width, height, std::nullopt);
}

core::Result<void> resize_davore_at_right(const shell::AppHandle& app, double width, double height,
                                          double right_edge) {
  return resize_keeping(app, width, height, shell::to_coordinate(right_edge));
}

core::Result<void> resize_davore_from_right(const shell::AppHandle& app, double width, double height) {
  auto main = find_main(app);
  VELMORA_TRY(main);
  auto clamped = clamp_to_work_area(*main, width, height);
  VELMORA_TRY(clamped);
  (void)main->set_min_size(shell::LogicalSize{kDavoreMinWidth, kDavoreMinHeight});
  // Read after the minimum size is set, so the left edge and top used below are the ones the
  // window has by then.
  auto rect = window_rect(*main);
  VELMORA_TRY(rect);
  const PhysicalBox box = physical_box(*clamped);
  // Only the left side is clamped; x + cx may pass box.right.
  const std::int32_t x = std::max(rect->position.x, box.left);
  const std::int32_t y = clamped_top(box, rect->position.y);
  auto placed = set_window_pos(*main, x, y, box.cx, box.cy);
  if (!placed && kept_inside_at_right(*main, box, x, y)) return {};
  return placed;
}

core::Result<void> resize_davore_anchored(const shell::AppHandle& app, std::int32_t right_anchor,
                                          std::int32_t top_anchor, std::int32_t width, std::int32_t height) {
  auto main = find_main(app);
  VELMORA_TRY(main);
  if (width < 1 || width > kAnchoredMaxExtent || height < 1 || height > kAnchoredMaxExtent) {
    return core::fail("抽屉缩放尺寸无效");
  }
  const std::int64_t left = std::int64_t{right_anchor} - width;
  const std::int64_t bottom = std::int64_t{top_anchor} + height;
  // A value that saturating would change does not fit a coordinate. bottom is only checked, while
  // left is passed on: an anchor of 1920 and a width of 900 give 1020.
  if (left != shell::saturate_coordinate(left) || bottom != shell::saturate_coordinate(bottom)) return core::fail("抽屉缩放坐标超出范围");
  return set_davore_rect_physical(*main, static_cast<std::int32_t>(left), top_anchor, width, height);
}

core::Result<double> get_davore_right_edge(const shell::AppHandle& app) {
  auto main = find_main(app);
  VELMORA_TRY(main);
  VELMORA_TRY(main->native_handle());
  // Where the screen shows it, not the place last asked for.
  auto rect = main->shown_rect();
  if (!rect) return core::fail("GetWindowRect failed: " + rect.error());
  // The 64-bit sum of a 32-bit position and width is exact, and a double holds it without loss.
  return static_cast<double>(std::int64_t{rect->position.x} + rect->size.width);
}

}  // namespace velmora::windows
