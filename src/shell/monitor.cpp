#include "shell/monitor.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "core/result.hpp"
#include "shell/geometry.hpp"

namespace velmora::shell {
namespace {

// A small cursor over the option text; every read either consumes a whole
// token or leaves the position alone.
struct Reader {
  std::string_view text;

  bool eat(char c) {
    if (text.empty() || text.front() != c) return false;
    text.remove_prefix(1);
    return true;
  }

  template <class Number>
  std::optional<Number> number() {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return value;
  }

  // "+12", "-12" or "+-12".
  std::optional<std::int32_t> offset() {
    if (eat('+')) return number<std::int32_t>();
    if (!text.empty() && text.front() == '-') return number<std::int32_t>();
    return std::nullopt;
  }
};

core::Result<Monitor> parse_one(std::string_view item, std::string name, std::int64_t next_x) {
  const auto bad = [&](std::string_view why) {
    return core::fail("invalid monitor `" + std::string(item) + "`: " + std::string(why));
  };
  Reader reader{item};
  const auto width = reader.number<std::uint32_t>();
  if (!width || !reader.eat('x')) return bad("expected WIDTHxHEIGHT");
  const auto height = reader.number<std::uint32_t>();
  if (!height) return bad("expected WIDTHxHEIGHT");
  if (*width == 0 || *height == 0) return bad("the size must not be zero");
  double scale = 1.0;
  if (reader.eat('@')) {
    const auto value = reader.number<double>();
    if (!value || !std::isfinite(*value) || *value <= 0) return bad("the scale factor must be a positive number");
    scale = *value;
  }
  PhysicalPosition position;
  if (!reader.text.empty()) {
    const auto x = reader.offset();
    const auto y = x ? reader.offset() : std::nullopt;
    if (!x || !y || !reader.text.empty()) return bad("expected +X+Y after the size");
    position = {*x, *y};
  } else {
    if (next_x > std::numeric_limits<std::int32_t>::max()) {
      return bad("the monitor does not fit right of the previous one");
    }
    position = {static_cast<std::int32_t>(next_x), 0};
  }
  return make_monitor(std::move(name), PhysicalRect{position, {*width, *height}}, scale);
}

}  // namespace

Monitor make_monitor(std::string name, PhysicalRect bounds, double scale_factor) {
  const std::uint32_t taskbar = std::min(bounds.size.height, to_extent(taskbar_logical_height * scale_factor));
  PhysicalRect work_area = bounds;
  work_area.size.height -= taskbar;
  return Monitor{std::move(name), bounds, work_area, scale_factor, nullptr};
}

std::vector<Monitor> default_monitor_layout() {
  return {make_monitor("DISPLAY1", PhysicalRect{{0, 0}, {1920, 1080}}, 1.0)};
}

core::Result<std::vector<Monitor>> parse_monitor_layout(std::string_view text) {
  std::vector<Monitor> monitors;
  std::int64_t next_x = 0;
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    auto monitor = parse_one(item, "DISPLAY" + std::to_string(monitors.size() + 1), next_x);
    VELMORA_TRY(monitor);
    next_x = std::max(next_x, std::int64_t{monitor->bounds.position.x} + monitor->bounds.size.width);
    monitors.push_back(std::move(*monitor));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return monitors;
}

}  // namespace velmora::shell
