#include "shell/geometry.hpp"

#include <cmath>
#include <algorithm>
#include <limits>

namespace velmora::shell {
namespace {

template <class Int>
Int round_saturating(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);  // halves go away from zero
  if (rounded <= static_cast<double>(std::numeric_limits<Int>::min())) return std::numeric_limits<Int>::min();
  if (rounded >= static_cast<double>(std::numeric_limits<Int>::max())) return std::numeric_limits<Int>::max();
  return static_cast<Int>(rounded);
}

}  // namespace

bool PhysicalRect::contains(PhysicalPosition point) const {
  const std::int64_t left = position.x;
  const std::int64_t top = position.y;
  return point.x >= left && point.y >= top && point.x < left + size.width && point.y < top + size.height;
}

PhysicalPosition PhysicalRect::centre() const {
  return {to_coordinate(position.x + size.width / 2.0), to_coordinate(position.y + size.height / 2.0)};
}

double PhysicalRect::distance_squared(PhysicalPosition point) const {
  const double left = position.x;
  const double top = position.y;
  const double right = left + size.width;
  const double bottom = top + size.height;
  const double dx = point.x < left ? left - point.x : (point.x >= right ? point.x - right + 1 : 0);
  const double dy = point.y < top ? top - point.y : (point.y >= bottom ? point.y - bottom + 1 : 0);
  return dx * dx + dy * dy;
}

std::int32_t to_coordinate(double value) { return round_saturating<std::int32_t>(value); }

std::int32_t saturate_coordinate(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

std::uint32_t to_extent(double value) { return round_saturating<std::uint32_t>(value); }

PhysicalPosition to_physical(LogicalPosition position, double scale_factor) {
  return {to_coordinate(position.x * scale_factor), to_coordinate(position.y * scale_factor)};
}

PhysicalSize to_physical(LogicalSize size, double scale_factor) {
  return {to_extent(size.width * scale_factor), to_extent(size.height * scale_factor)};
}

LogicalPosition to_logical(PhysicalPosition position, double scale_factor) {
  return {position.x / scale_factor, position.y / scale_factor};
}

LogicalSize to_logical(PhysicalSize size, double scale_factor) {
  return {size.width / scale_factor, size.height / scale_factor};
}

}  // namespace velmora::shell
