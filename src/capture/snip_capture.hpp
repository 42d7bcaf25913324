#pragma once
// The screen side of a snip: freezing every display when a snip begins,
// cutting the user's selection out of those frozen screens, and copying one
// rectangle of the live screen. All blocking, on the caller's thread.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "capture/capture_files.hpp"
#include "capture/snip_state.hpp"
#include "core/result.hpp"
#include "platform/screen_capture.hpp"
#include "shell/app_handle.hpp"
#include "shell/desktop_screen.hpp"
#include "shell/geometry.hpp"

namespace velmora::capture {

using shell::kNoScreenAvailableText;
inline constexpr std::string_view kCaptureThreadFailedText = "screen capture thread failed";
inline constexpr std::string_view kSnipFrameMissingText = "snip frame missing";

// The rectangle that holds every one of `rects`: left and top the least, right
// and bottom the greatest edges (saturating at the 32-bit limits); a width or
// height below 2 counts as 1.
struct UnionRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::uint32_t width = 1;
  std::uint32_t height = 1;
};
UnionRect union_of(std::span<const shell::PhysicalRect> rects);

// Screen capture of the application's desktop.
shell::DesktopScreenCapture screen_capture(const shell::AppHandle& app);

// Hides the snip window (reason "capture_screen_to_file", error ignored),
// captures every display whole (one thread each when there are several) and
// replaces the record in SnipState.
core::Result<void> capture_all_screens_to_cache(const shell::AppHandle& app);

// Copies (x, y, width, height) of the live desktop, cut at the edges of the
// display under (x, y), and saves it with save_capture_png.
core::Result<std::string> capture_rect_to_file(const shell::AppHandle& app, CaptureDestination destination,
                                               std::int32_t x, std::int32_t y, std::uint32_t width,
                                               std::uint32_t height);

// The selection (CSS pixels of the snip page, which covers the union of the
// displays) cut out of `capture`, or, without one, out of the background image;
// saved as a new capture file. The background file is deleted once the image
// is saved (without a capture: whatever the crop's outcome).
core::Result<std::string> crop_snip_selection(const shell::AppHandle& app, std::optional<SnipCapture> capture,
                                              const ViewportRect& selection,
                                              const std::optional<std::string>& background_path);

// The selection's pixels out of the frozen screens: straight from the one
// screen that holds it all, else composed on opaque black.
core::Result<platform::RgbaImage> cut_snip_selection(const SnipCapture& capture, const ViewportRect& selection);

}  // namespace velmora::capture
