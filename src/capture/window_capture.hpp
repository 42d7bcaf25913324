#pragma once
// Captures of the live screen that a window asks for. The window concerned is
// hidden and parked first and kAwayPause passes on the application's clock,
// so that it is not in the picture; it stays hidden afterwards.
#include <chrono>
#include <string>
#include <string_view>

#include "capture/capture_files.hpp"
#include "core/result.hpp"
#include "shell/app_handle.hpp"
#include "shell/window.hpp"

namespace velmora::capture {

// Time for a hidden window to leave the screen.
inline constexpr std::chrono::milliseconds kAwayPause{16};
inline constexpr std::string_view kNoCurrentDisplayText = "无法获取当前显示器";
inline constexpr std::string_view kNoDisplaysText = "找不到任何可用屏幕";

// A rectangle in logical pixels.
struct LogicalArea {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// `area` relative to the window's outer top-left corner.
core::Result<std::string> capture_screen_area_to_file(const shell::AppHandle& app, CaptureDestination destination,
                                                      const shell::Window& window, const LogicalArea& area);

// The same, as "data:image/png;base64,..." (the file stays in the temporary folder).
core::Result<std::string> capture_screen_area(const shell::AppHandle& app, const shell::Window& window,
                                              const LogicalArea& area);

// `area` in logical desktop coordinates (desktop pixels divided by the
// window's scale factor); emits "snip-area-captured" just before the copy.
core::Result<std::string> capture_screen_area_absolute_to_file(const shell::AppHandle& app, const shell::Window& window,
                                                               const LogicalArea& area);

// A selection in CSS pixels of `window`'s page (its viewport covers the
// window's outer rectangle); `reason` names the command in the window log.
core::Result<std::string> capture_page_selection_to_file(const shell::AppHandle& app, const shell::Window& window,
                                                         const ViewportRect& selection, std::string_view reason);

// The whole display that holds the window, as "data:image/jpeg;base64,..."
// (quality 75). Nothing is hidden.
core::Result<std::string> capture_screen(const shell::AppHandle& app, const shell::Window& window);

}  // namespace velmora::capture
