/*
 * Turns the rectangle a window asks for into desktop pixels, gets that window out of view and has
 * capture_rect_to_file copy and save the area. The routes differ in their scaling: by the window's
 * scale factor, with or without its position added, or by the ratio of its outer size to the
 * page's viewport. Whatever depends on the window's place is read before it is parked.
 * capture_screen stands apart: it encodes a whole display in memory and leaves the window where it
 * is.
 */
#include "capture/window_capture.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "commands/blocking_steps.hpp"
#include "capture/snip_capture.hpp"
#include "capture/snip_window.hpp"
#include "core/base64.hpp"
#include "core/result.hpp"
#include "platform/durable_files.hpp"
#include "platform/os_error.hpp"
#include "shell/geometry.hpp"
#include "imaging/image_codec.hpp"
#include "diagnostics/renderer_diagnostics.hpp"

namespace velmora::capture {
namespace {

// origin + round(value), the rounded value first made a 32-bit coordinate.
std::int32_t offset(std::int32_t origin, double value) {
  // The sum is made in 64 bits, since two valid 32-bit coordinates can overflow together:
  // 2147483600 + 100 is past the 32-bit limit of 2147483647 and must be saturated, not wrapped.
  return shell::saturate_coordinate(std::int64_t{origin} + shell::to_coordinate(value));
}

// A side that converts to 0 becomes 1, so a very thin selection still asks for one pixel.
std::uint32_t at_least_one(double value) { return std::max<std::uint32_t>(shell::to_extent(value), 1); }

// Hides the window (the failure is the command's), parks it and waits for it
// to leave the screen.
core::Result<void> move_out_of_the_picture(const shell::AppHandle& app, const shell::Window& window,
                                           std::string_view reason) {
  // A window that could not be hidden would be in the picture, so the capture ends here, before
  // parking and waiting.
  if (auto hidden = diagnostics::record_window_action(app, window, diagnostics::WindowAction::Hide, reason); !hidden) {
    return hidden;
  }
  (void)park_window(window);
  commands::pause_on_app_clock(app, kAwayPause);
  return {};
}

core::Result<std::string> read_file_bytes(const std::string& path) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return core::fail(platform::os_error_text(errno));
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    // A signal interrupted the read before any data came; the same read is tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return core::fail(platform::os_error_text(errno));
    // Zero bytes marks the end of the file. A short read does not, so the loop goes on until this
    // case; an empty file gives an empty string.
    if (got == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

std::string data_url(std::string_view mime, std::span<const std::uint8_t> bytes) {
  return "data:" + std::string(mime) + ";base64," + core::base64_encode(bytes);
}

}  // namespace

core::Result<std::string> capture_screen_area_to_file(const shell::AppHandle& app, CaptureDestination destination,
                                                      const shell::Window& window, const LogicalArea& area) {
  auto scale = window.scale_factor();
  VELMORA_TRY(scale);
  auto position = window.outer_position();
  VELMORA_TRY(position);
  // Worked out before the window moves, as its position would afterwards be the parking place.
  // With the window at (100, 50) and scale 1.5, the area (10, 20, 200, 100) becomes x 115, y 80
  // and 300 x 150.
  const std::int32_t x = offset(position->x, area.x * *scale);
  const std::int32_t y = offset(position->y, area.y * *scale);
  const std::uint32_t width = at_least_one(area.width * *scale);
  const std::uint32_t height = at_least_one(area.height * *scale);
  if (auto away = move_out_of_the_picture(app, window, "capture_screen_area_to_file_impl"); !away) {
    return std::unexpected(away.error());
  }
  return capture_rect_to_file(app, destination, x, y, width, height);
}

core::Result<std::string> capture_screen_area(const shell::AppHandle& app, const shell::Window& window,
                                              const LogicalArea& area) {
  auto path = capture_screen_area_to_file(app, CaptureDestination::TemporaryFolder, window, area);
  if (!path) return path;
  // The picture is read back from the saved PNG; if that fails, the caller gets the read's error
  // although the capture succeeded.
  auto bytes = read_file_bytes(*path);
  if (!bytes) return bytes;
  return data_url("image/png", std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
}

core::Result<std::string> capture_screen_area_absolute_to_file(const shell::AppHandle& app, const shell::Window& window,
                                                               const LogicalArea& area) {
  auto scale = window.scale_factor();
  VELMORA_TRY(scale);
  if (auto hidden = diagnostics::record_window_action(app, window, diagnostics::WindowAction::Hide,
                                                  "capture_screen_area_absolute_to_file");
      !hidden) {
    return std::unexpected(hidden.error());
  }
  // The area is already measured from the desktop's origin, so the window's position is not added:
  // at scale 2, x 300 becomes 600.
  const std::int32_t x = shell::to_coordinate(area.x * *scale);
  const std::int32_t y = shell::to_coordinate(area.y * *scale);
  const std::uint32_t width = at_least_one(area.width * *scale);
  const std::uint32_t height = at_least_one(area.height * *scale);
  (void)park_window(window);
  commands::pause_on_app_clock(app, kAwayPause);
  (void)app.emit("snip-area-captured", nullptr);
  // The event has already gone out, so its listeners hear of the capture even when this copy
  // fails.
  return capture_rect_to_file(app, CaptureDestination::CaptureFolder, x, y, width, height);
}

core::Result<std::string> capture_page_selection_to_file(const shell::AppHandle& app, const shell::Window& window,
                                                         const ViewportRect& selection, std::string_view reason) {
  auto position = window.outer_position();
  VELMORA_TRY(position);
  auto size = window.outer_size();
  VELMORA_TRY(size);
  // Each axis has its own ratio of outer pixels to CSS pixels. A window 3840 wide with a viewport
  // of 1920 gives 2, so selection x 100 in a window at -3840 lands on -3640.
  const double sx = size->width / viewport_side(selection.viewport_width);
  const double sy = size->height / viewport_side(selection.viewport_height);
  if (auto away = move_out_of_the_picture(app, window, reason); !away) return std::unexpected(away.error());
  return capture_rect_to_file(app, CaptureDestination::CaptureFolder, offset(position->x, selection.x * sx), offset(position->y, selection.y * sy),
                              at_least_one(selection.width * sx), at_least_one(selection.height * sy));
}

core::Result<std::string> capture_screen(const shell::AppHandle& app, const shell::Window& window) {
  auto monitor = window.current_monitor();
  VELMORA_TRY(monitor);
  if (!*monitor) return core::fail(std::string(kNoCurrentDisplayText));
  auto displays = screen_capture(app).displays();
  VELMORA_TRY(displays);
  if (displays->empty()) return core::fail(std::string(kNoDisplaysText));
  const shell::PhysicalPosition at = (*monitor)->bounds.position;
  // Monitor and display come from two different sources and are matched by their top-left corner,
  // which must be equal in both coordinates.
  auto display = std::ranges::find_if(*displays, [&](const platform::Display& d) { return d.x == at.x && d.y == at.y; });
  // With no match the first display is captured; the list is known not to be empty here.
  if (display == displays->end()) display = displays->begin();
  auto image = platform::capture_display(*display);
  VELMORA_TRY(image);
  // JPEG has no alpha channel, so the alpha is removed before encoding.
  auto jpeg = imaging::encode_jpeg(without_alpha(picture_of(*image)), 75);
  VELMORA_TRY(jpeg);
  return data_url("image/jpeg", *jpeg);
}

}  // namespace velmora::capture
