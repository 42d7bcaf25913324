#pragma once
// Whether a window can be seen: it has an area and overlaps the work area of
// at least one monitor whose work area has an area. Overlap is strict on both
// axes, so touching edges do not count. Used by the window-state snapshots and
// by the davore's rescue, which must agree.
#include <vector>

#include "shell/geometry.hpp"
#include "shell/monitor.hpp"

namespace velmora::diagnostics {

bool window_on_screen(shell::PhysicalRect window, const std::vector<shell::Monitor>& monitors);

}  // namespace velmora::diagnostics
