#pragma once
// The davore's rounded corners: a window region the size of the window with
// corner ellipses 32 logical pixels across, kept up to date when the window
// is resized or moves to a monitor of another scale. An identical region is
// not applied twice.
#include <cstdint>
#include <memory>

#include "core/poisoned_mutex.hpp"
#include "core/result.hpp"
#include "shell/window.hpp"
#include "shell/window_state.hpp"

namespace velmora::windows {

// The corner ellipse's width and height in logical pixels.
inline constexpr double kCornerEllipseLogical = 32;

struct CornerRegion {
  bool applied = false;  // a region with these values is believed to be on the window
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t diameter = 0;
};

using CornerRegionState = core::Poisonable<CornerRegion>;

// Applies the region for the window's current size; the scale is `scale`
// when given, else the window's own.
core::Result<void> apply_window_corner_region(const shell::Window& window, std::optional<double> scale,
                                              CornerRegionState& state);

// The window-event handler: re-applies on a resize or a change of scale.
// Failures go to standard error.
void update_window_corners(const std::shared_ptr<CornerRegionState>& state, const shell::Window& window,
                           const shell::WindowEvent& event);

// The set-up on the davore: a fresh state, the handler, and a first
// application. Failures go to standard error as "main window corner setup
// failed: ...".
void install_window_corners(const shell::Window& window);

}  // namespace velmora::windows
