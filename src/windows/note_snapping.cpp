/*
 * Works out where a dragged note lands, treating the two axes separately. Each other note close
 * enough on the crossing axis offers four positions, an Axis keeps the nearest acceptable one, and
 * the proposed coordinate stands when none was taken. Sums are made in 64 bits, so edges near the
 * 32-bit limits cannot wrap before they are saturated.
 */
#include "windows/note_snapping.hpp"

#include <algorithm>
#include <limits>

namespace velmora::windows {
namespace {

constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();

std::int64_t extent(std::uint32_t size) { return std::min<std::int64_t>(size, kInt32Max); }

struct Candidate {
  std::int64_t position = 0;
  std::int64_t distance = 0;
};

// The best candidate so far on one axis.
class Axis {
 public:
  // A delta of -1, 0 or 1 leaves moved_ false, so the old position stays eligible and a one-pixel
  // jitter does not unstick a snapped note.
  Axis(std::int64_t before, std::int64_t delta, std::int64_t threshold)
      : before_(before), moved_(delta <= -2 || delta >= 2), threshold_(threshold) {}

  void consider(Candidate candidate) {
    // Example: a note snapped at 100 and dragged by 5 is proposed at 105; without this test the
    // edge at 100 would pull it straight back.
    if (moved_ && std::abs(candidate.position - before_) <= 1) return;
    if (candidate.distance > threshold_) return;
    if (has_taken_ && candidate.distance >= taken_.distance) return;
    taken_ = candidate;
    has_taken_ = true;
  }
  std::int64_t result(std::int64_t proposed) const { return has_taken_ ? taken_.position : proposed; }

 private:
  std::int64_t before_;
  bool moved_;
  std::int64_t threshold_;
  Candidate taken_;
  bool has_taken_ = false;
};

}  // namespace

std::int64_t note_snap_threshold(double scale_factor) {
  // Scale 2 gives 14; scale 0.5 gives about 3.5, which the floor makes 4.
  return std::max<std::int64_t>(shell::to_coordinate(scale_factor * 7), 4);
}

shell::PhysicalPosition snap_note_position(const NoteMove& move, const std::vector<shell::PhysicalRect>& others) {
  const std::int64_t nx = move.proposed.x;
  const std::int64_t ny = move.proposed.y;
  const std::int64_t w = extent(move.size.width);
  const std::int64_t h = extent(move.size.height);
  const std::int64_t nr = shell::saturate_coordinate(nx + w);
  const std::int64_t nb = shell::saturate_coordinate(ny + h);
  const std::int64_t d = move.threshold;

  Axis x_axis(move.before.x, move.delta_x, d);
  Axis y_axis(move.before.y, move.delta_y, d);
  for (const shell::PhysicalRect& other : others) {
    const std::int64_t left = other.position.x;
    const std::int64_t top = other.position.y;
    const std::int64_t right = shell::saturate_coordinate(left + extent(other.size.width));
    const std::int64_t bottom = shell::saturate_coordinate(top + extent(other.size.height));
    if (top <= nb + d && ny <= bottom + d) {
      x_axis.consider({left, std::abs(nx - left)});
      x_axis.consider({right, std::abs(nx - right)});
      // Right-edge matches are stored as the left coordinate that produces them: with w = 300 and
      // left = 500, a proposed x of 195 ends at 495, is 5 away, and yields 200.
      x_axis.consider({left - w, std::abs(nr - left)});
      x_axis.consider({right - w, std::abs(nr - right)});
    }
    if (left <= nr + d && nx <= right + d) {
      y_axis.consider({top, std::abs(ny - top)});
      y_axis.consider({bottom, std::abs(ny - bottom)});
      y_axis.consider({top - h, std::abs(nb - top)});
      y_axis.consider({bottom - h, std::abs(nb - bottom)});
    }
  }
  return {static_cast<std::int32_t>(shell::saturate_coordinate(x_axis.result(nx))),
          static_cast<std::int32_t>(shell::saturate_coordinate(y_axis.result(ny)))};
}

}  // namespace velmora::windows
