#pragma once
// Window units. Physical pixels are what the desktop stores: signed 32-bit
// positions and unsigned 32-bit sizes. Logical pixels are physical pixels
// divided by the scale factor of the monitor a window is on.
#include <cstdint>

namespace velmora::shell {

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct LogicalPosition {
  double x = 0;
  double y = 0;
  bool operator==(const LogicalPosition&) const = default;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};

struct PhysicalRect {
  PhysicalPosition position;
  PhysicalSize size;

  bool contains(PhysicalPosition point) const;
  PhysicalPosition centre() const;
  // Squared distance from `point` to the nearest point of the rectangle; 0 inside.
  double distance_squared(PhysicalPosition point) const;
  bool operator==(const PhysicalRect&) const = default;
};

// A float becomes a coordinate by rounding halves away from zero, saturating
// at the type's limits; NaN becomes 0. Sizes also clamp negatives to 0.
std::int32_t to_coordinate(double value);
// A sum of coordinates clamped into the signed 32-bit range positions have.
std::int32_t saturate_coordinate(std::int64_t value);
std::uint32_t to_extent(double value);

PhysicalPosition to_physical(LogicalPosition position, double scale_factor);
PhysicalSize to_physical(LogicalSize size, double scale_factor);
LogicalPosition to_logical(PhysicalPosition position, double scale_factor);
LogicalSize to_logical(PhysicalSize size, double scale_factor);

}  // namespace velmora::shell
