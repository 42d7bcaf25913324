#pragma once
// Where a child web-view window sits over the main window's client area: the
// front end measures logical pixels, the window takes physical ones. The
// window is shown without being activated, and the web view inside it always
// has the window's client size. Used by the browser tabs and by the harness
// plug-in surface.
#include <cstdint>
#include <string_view>
#include <tuple>

#include "core/json/record_table.hpp"
#include "core/result.hpp"
#include "shell/geometry.hpp"

namespace velmora::shell {
class Window;
}

namespace velmora::workbench {

struct BrowserBounds {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

inline constexpr double kMaxBoundsValue = 32'768;
inline constexpr std::string_view kInvalidBoundsText = "浏览器区域尺寸无效";

// Each value finite, not negative and not above 32768; width and height at least 1.
bool browser_bounds_valid(const BrowserBounds& bounds);

// The rectangle relative to the client area: each value times the scale,
// rounded half away from zero and clamped to 32 bits (NaN gives 0).
shell::PhysicalRect physical_bounds(const BrowserBounds& bounds, double scale);

// Places `child` at `bounds` over `parent`'s client area, shows it without
// activating it and sizes its web view to its client area.
core::Result<void> apply_child_webview_bounds(const shell::Window& child, const shell::Window& parent,
                                              const BrowserBounds& bounds, double scale);
// Hides `child` and its web view; hiding a hidden window succeeds.
core::Result<void> hide_child_webview(const shell::Window& child);
// Hands the web view its size and visibility; a failure there is only
// reported on standard error (the caller has its answer already).
core::Result<void> sync_page_bounds(const shell::Window& child, bool visible, std::int32_t width = 0,
                                    std::int32_t height = 0);

}  // namespace velmora::workbench

namespace velmora::core {

template <>
struct JsonRecord<workbench::BrowserBounds> {
  using T = workbench::BrowserBounds;
  static constexpr std::string_view name = "BrowserBounds";
  static constexpr auto fields = std::tuple{field("x", &T::x), field("y", &T::y), field("width", &T::width),
                                            field("height", &T::height)};
};

}  // namespace velmora::core
