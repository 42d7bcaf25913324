#pragma once
// Resizing the davore ("main") from its front end, whichever window asks:
// size and position change in one step and the davore stays inside the work
// area of its monitor. Logical sizes are clamped to at least 880 x 560, at
// most the work area less 40 wide and the work area high.
#include <cstdint>
#include <optional>

#include "core/result.hpp"
#include "shell/app_handle.hpp"

namespace velmora::windows {

// resize_davore and sync_davore_bounds: the right edge stays where it is.
core::Result<void> resize_davore_within_work_area(const shell::AppHandle& app, double width, double height);
// The right edge goes to `right_edge` (physical), pulled back into the work area.
core::Result<void> resize_davore_at_right(const shell::AppHandle& app, double width, double height,
                                          double right_edge);
// The left edge stays; the right edge follows the user and is not clamped (a
// window manager that keeps the davore on the screen is no failure).
core::Result<void> resize_davore_from_right(const shell::AppHandle& app, double width, double height);
// Physical values used as they are: the right edge at right_anchor, the top at top_anchor.
core::Result<void> resize_davore_anchored(const shell::AppHandle& app, std::int32_t right_anchor,
                                          std::int32_t top_anchor, std::int32_t width, std::int32_t height);
// The davore's right edge, physical x.
core::Result<double> get_davore_right_edge(const shell::AppHandle& app);

}  // namespace velmora::windows
