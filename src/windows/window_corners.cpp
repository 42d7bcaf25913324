/*
 * Cuts a window to a rounded rectangle and cuts it again when its size or scale changes. Set-up
 * creates one shared state, registers the event handler and applies a first region; both routes
 * end in the same function, which measures the window, compares the result with the recorded
 * region and calls the window system only on a difference. The record is written before that work
 * and withdrawn if the work fails.
 */
#include "windows/window_corners.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>

#include "core/result.hpp"
#include "shell/desktop.hpp"

namespace velmora::windows {
namespace {

// Caps sizes above the signed maximum, so the cast cannot turn a huge width negative.
std::int32_t positive_extent(std::uint32_t size) {
  return static_cast<std::int32_t>(std::min<std::uint32_t>(size, std::numeric_limits<std::int32_t>::max()));
}

std::int32_t to_int32(double value) {
  // Clamping does not remove a NaN, and casting one to an integer is undefined.
  if (std::isnan(value)) return 0;
  return static_cast<std::int32_t>(std::clamp<double>(value, std::numeric_limits<std::int32_t>::min(),
                                                      std::numeric_limits<std::int32_t>::max()));
}

// Withdraws the record after a failure, so the next call with the same size is not skipped as
// already done.
void forget_applied(CornerRegionState& state) {
  if (auto region = state.lock()) (*region)->applied = false;
}

}  // namespace

core::Result<void> apply_window_corner_region(const shell::Window& window, std::optional<double> scale,
                                              CornerRegionState& state) {
  auto rect = window.outer_rect();
  if (!rect) return core::fail("读取窗口圆角尺寸失败: " + rect.error());
  const std::int32_t width = positive_extent(rect->size.width);
  const std::int32_t height = positive_extent(rect->size.height);
  // A given scale wins, then the window's own; 1.0 remains when that cannot be read.
  double s = 1.0;
  if (scale) {
    s = *scale;
  } else if (const auto own = window.scale_factor()) {
    s = *own;
  }
  // An empty window or unusable scale counts as success and leaves the recorded region alone.
  if (width == 0 || height == 0 || !std::isfinite(s) || s <= 0) return {};
  // At scale 1.5 the diameter is 48, but a window 200 by 40 limits it to 40, its shorter side. The
  // lower bound of 1 catches scales so small that the product rounds to 0.
  const std::int32_t diameter =
      to_int32(std::min<double>(std::min(width, height), std::max(1.0, std::round(s * kCornerEllipseLogical))));

  {
    auto region = state.lock();
    VELMORA_TRY(region);
    CornerRegion& current = **region;
    if (current.applied && current.width == width && current.height == height && current.diameter == diameter) {
      return {};
    }
    current = CornerRegion{true, width, height, diameter};
  }
  // The lock is never held while the window system works.
  auto made = window.desktop().create_round_rect_region(width, height, diameter);
  if (!made) {
    forget_applied(state);
    return core::fail("创建窗口圆角区域失败: " + made.error());
  }
  if (auto set = window.set_region(*made); !set) {
    forget_applied(state);
    return core::fail("应用窗口圆角区域失败: " + set.error());
  }
  return {};
}

void update_window_corners(const std::shared_ptr<CornerRegionState>& state, const shell::Window& window,
                           const shell::WindowEvent& event) {
  core::Result<void> applied;
  if (event.kind == shell::WindowEventKind::Resized) {
    applied = apply_window_corner_region(window, std::nullopt, *state);
  } else if (event.kind == shell::WindowEventKind::ScaleFactorChanged) {
    applied = apply_window_corner_region(window, event.scale_factor, *state);
  }
  // Other event kinds leave the default result, which is a success, so nothing is printed for
  // them.
  if (!applied) std::cerr << "main window corner update failed: " << applied.error() << "\n";
}

void install_window_corners(const shell::Window& window) {
  if (auto handle = window.native_handle(); !handle) {
    std::cerr << "main window corner setup failed: " << handle.error() << "\n";
    return;
  }
  // The handler's copy of the pointer keeps the state alive after this function returns.
  auto state = std::make_shared<CornerRegionState>();
  (void)window.on_window_event(
      [state, window](const shell::WindowEvent& event) { update_window_corners(state, window, event); });
  if (auto applied = apply_window_corner_region(window, std::nullopt, *state); !applied) {
    std::cerr << "main window corner setup failed: " << applied.error() << "\n";
  }
}

}  // namespace velmora::windows
