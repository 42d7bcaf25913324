#pragma once
// Edge snapping of a note window being dragged: when one of its edges comes
// within a few pixels of an edge of another visible note, it is pulled flush.
// All in physical pixels.
#include <cstdint>
#include <vector>

#include "shell/geometry.hpp"

namespace velmora::windows {

struct NoteMove {
  shell::PhysicalPosition before;  // where the note was
  std::int64_t delta_x = 0;        // the physical move asked for
  std::int64_t delta_y = 0;
  shell::PhysicalPosition proposed;  // before + delta, saturated
  shell::PhysicalSize size;          // the note's own outer size
  std::int64_t threshold = 7;        // how close counts, in pixels
};

// The position to take: on each axis the nearest candidate edge within the
// threshold across `others` (in their order, earlier ones winning ties), or
// the proposed coordinate. After a real move (two pixels or more on an axis)
// a candidate at the old position does not count, so a snapped note can be
// dragged away.
shell::PhysicalPosition snap_note_position(const NoteMove& move, const std::vector<shell::PhysicalRect>& others);

// The threshold for a scale factor: nearest(7 x scale), at least 4.
std::int64_t note_snap_threshold(double scale_factor);

}  // namespace velmora::windows
