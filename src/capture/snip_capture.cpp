/*
 * Freezes the displays into the snip cache, and later cuts a selection out of those frames or out
 * of a background file. capture_all_screens_to_cache fills the cache with one image per display
 * and the rectangle that encloses them all; cut_snip_selection needs both to map a page selection
 * back to desktop coordinates. crop_snip_selection picks the source and hands the result to the
 * file functions. capture_rect_to_file stands apart: it captures one area live and leaves the
 * cache alone.
 */
#include "capture/snip_capture.hpp"

#include <algorithm>
#include <future>
#include <limits>
#include <system_error>
#include <thread>
#include <vector>

#include "capture/snip_surface.hpp"
#include "core/result.hpp"
#include "shell/desktop.hpp"
#include "diagnostics/renderer_diagnostics.hpp"

namespace velmora::capture {
namespace {

std::uint32_t union_side(std::int64_t low, std::int64_t high) {
  const std::int64_t side = high - low;
  // An empty or reversed span counts as 1. With both edges in the signed 32-bit range the
  // difference is at most 4,294,967,295, which still fits the return type.
  return side < 2 ? 1 : static_cast<std::uint32_t>(side);
}

core::Result<CapturedScreen> capture_screen(const platform::Display& display) {
  auto image = platform::capture_display(display);
  VELMORA_TRY(image);
  return CapturedScreen{std::move(*image), display.x, display.y};
}

// One thread per display; they are waited for in display order. After a
// failure the threads not yet waited for finish on their own.
core::Result<std::vector<CapturedScreen>> capture_in_parallel(const std::vector<platform::Display>& displays) {
  std::vector<std::pair<std::thread, std::future<core::Result<CapturedScreen>>>> workers;
  for (const platform::Display& display : displays) {
    // The display is captured by copy: a detached thread can outlive the caller's list.
    std::packaged_task<core::Result<CapturedScreen>()> task([display] { return capture_screen(display); });
    auto outcome = task.get_future();
    try {
      workers.emplace_back(std::thread(std::move(task)), std::move(outcome));
    } catch (const std::system_error&) {
      // Destroying a std::thread that is still joinable ends the process, so the threads already
      // started are detached before the vector goes away. Their futures come from packaged_task
      // and do not block when destroyed.
      for (auto& worker : workers) worker.first.detach();
      return core::fail(std::string(kCaptureThreadFailedText));
    }
  }
  std::vector<CapturedScreen> screens;
  for (std::size_t i = 0; i < workers.size(); ++i) {
    workers[i].first.join();
    // Starts as a failure, so an exception rethrown by get() leaves this error in place and does
    // not escape.
    core::Result<CapturedScreen> screen = core::fail(std::string(kCaptureThreadFailedText));
    try {
      screen = workers[i].second.get();
    } catch (...) {
      // The thread ended abnormally: kCaptureThreadFailedText stands.
    }
    if (!screen) {
      // If the first of three displays fails, threads 1 and 2 are detached here; the failed one
      // has already been joined.
      for (std::size_t rest = i + 1; rest < workers.size(); ++rest) workers[rest].first.detach();
      return std::unexpected(screen.error());
    }
    screens.push_back(std::move(*screen));
  }
  return screens;
}

}  // namespace

UnionRect union_of(std::span<const shell::PhysicalRect> rects) {
  if (rects.empty()) return {};
  // Starting from the opposite extremes makes the first rectangle set all four edges. Displays of
  // 1920 x 1080 at (0, 0) and 1280 x 1024 at (-1280, 200) give left -1280, top 0, right 1920 and
  // bottom 1224, a union of 3200 x 1224.
  std::int64_t left = std::numeric_limits<std::int64_t>::max();
  std::int64_t top = std::numeric_limits<std::int64_t>::max();
  std::int64_t right = std::numeric_limits<std::int64_t>::min();
  std::int64_t bottom = std::numeric_limits<std::int64_t>::min();
  for (const shell::PhysicalRect& rect : rects) {
    left = std::min<std::int64_t>(left, rect.position.x);
    top = std::min<std::int64_t>(top, rect.position.y);
    right = std::max<std::int64_t>(right, shell::saturate_coordinate(std::int64_t{rect.position.x} + rect.size.width));
    bottom = std::max<std::int64_t>(bottom, shell::saturate_coordinate(std::int64_t{rect.position.y} + rect.size.height));
  }
  return UnionRect{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top), union_side(left, right),
                   union_side(top, bottom)};
}

shell::DesktopScreenCapture screen_capture(const shell::AppHandle& app) {
  return shell::DesktopScreenCapture(app.desktop());
}

core::Result<void> capture_all_screens_to_cache(const shell::AppHandle& app) {
  // The Hide action comes before any display is captured, to keep the snip window out of its own
  // frames. Its result is discarded, so a failure here does not stop the capture.
  if (auto snip = app.desktop().window(kSnipWindowLabel)) {
    (void)diagnostics::record_window_action(app, *snip, diagnostics::WindowAction::Hide, "capture_screen_to_file");
  }
  auto displays = screen_capture(app).displays();
  VELMORA_TRY(displays);
  if (displays->empty()) return core::fail(std::string(kNoScreenAvailableText));

  std::vector<shell::PhysicalRect> rects;
  for (const platform::Display& d : *displays) rects.push_back({{d.x, d.y}, {d.width, d.height}});
  const UnionRect bounds = union_of(rects);

  core::Result<std::vector<CapturedScreen>> screens = std::vector<CapturedScreen>();
  // A single display is captured on the calling thread, which saves starting one.
  if (displays->size() == 1) {
    auto screen = capture_screen(displays->front());
    VELMORA_TRY(screen);
    screens->push_back(std::move(*screen));
  } else {
    screens = capture_in_parallel(*displays);
    VELMORA_TRY(screens);
  }

  // The cache is locked only once all frames are there, so the lock is not held during the
  // capture, and any failure up to this point leaves the previous capture in place.
  auto state = app.state<SnipState>("capture_screen_to_file");
  VELMORA_TRY(state);
  auto cache = state->get().capture_cache.lock();
  VELMORA_TRY(cache);
  **cache = SnipCapture{std::move(*screens), bounds.left, bounds.top, bounds.width, bounds.height};
  return {};
}

core::Result<std::string> capture_rect_to_file(const shell::AppHandle& app, CaptureDestination destination,
                                               std::int32_t x, std::int32_t y, std::uint32_t width,
                                               std::uint32_t height) {
  // The display found for the start point is the only one captured: a rectangle that reaches onto
  // a neighbour is cut at this display's edge.
  auto display = screen_capture(app).display_at(x, y);
  VELMORA_TRY(display);
  const std::int64_t rx = std::int64_t{x} - display->x;
  const std::int64_t ry = std::int64_t{y} - display->y;
  const auto extent = [](std::int64_t side, std::int64_t offset, std::uint32_t wanted) -> std::uint32_t {
    // On a display 1920 wide, offset 1900 and a wanted width of 100 give 20. A wanted width of 0
    // gives 1, as does an offset at or past the edge.
    std::int64_t left = side - offset;
    if (left < 2) left = 1;
    left = std::min<std::int64_t>(left, wanted);
    return left == 0 ? 1 : static_cast<std::uint32_t>(left);
  };
  auto image = platform::capture_area(*display, shell::saturate_coordinate(std::max<std::int64_t>(rx, 0)),
                                      shell::saturate_coordinate(std::max<std::int64_t>(ry, 0)), extent(display->width, rx, width),
                                      extent(display->height, ry, height));
  VELMORA_TRY(image);
  return save_capture_png(app, destination, *image);
}

core::Result<platform::RgbaImage> cut_snip_selection(const SnipCapture& capture, const ViewportRect& selection) {
  const PixelRect rect = viewport_selection(selection, capture.width, capture.height);
  // From pixels of the union to desktop coordinates: with the origin at -1280, column 1300 of the
  // union is desktop x = 20.
  const std::int64_t ax = shell::saturate_coordinate(std::int64_t{capture.origin_x} + rect.left);
  const std::int64_t ay = shell::saturate_coordinate(std::int64_t{capture.origin_y} + rect.top);
  for (const CapturedScreen& screen : capture.screens) {
    // A selection that lies wholly on one screen is copied straight from that screen's image, with
    // no canvas. The first match in list order wins.
    if (ax >= screen.x && ay >= screen.y && ax + rect.width <= std::int64_t{screen.x} + screen.image.width &&
        ay + rect.height <= std::int64_t{screen.y} + screen.image.height) {
      return platform::sub_image(screen.image, static_cast<std::uint32_t>(ax - screen.x),
                                 static_cast<std::uint32_t>(ay - screen.y), rect.width, rect.height);
    }
  }
  // The selection spans screens or touches a gap between them. Parts that no screen covers stay
  // black.
  auto canvas = platform::RgbaImage::filled(rect.width, rect.height, platform::kOpaqueBlack);
  if (!canvas) return canvas;
  for (const CapturedScreen& screen : capture.screens) {
    // Offsets are relative to the selection and may be negative. For a selection starting at x =
    // -100, the screen at 0 is drawn from column 100 and the screen at -1280 from column -1180.
    platform::draw_over(*canvas, screen.image, std::int64_t{screen.x} - ax, std::int64_t{screen.y} - ay);
  }
  return std::move(*canvas);
}

core::Result<std::string> crop_snip_selection(const shell::AppHandle& app, std::optional<SnipCapture> capture,
                                              const ViewportRect& selection,
                                              const std::optional<std::string>& background_path) {
  if (capture) {
    auto image = cut_snip_selection(*capture, selection);
    VELMORA_TRY(image);
    auto saved = save_capture_png(app, CaptureDestination::CaptureFolder, *image);
    // The background file is given up only after the save succeeded; a failed cut or save leaves
    // it alone.
    if (saved && background_path) remove_snip_background_file(app, *background_path);
    return saved;
  }
  if (!background_path) return core::fail(std::string(kSnipFrameMissingText));
  auto cropped = crop_image_file_to_file(app, *background_path, selection, std::nullopt);
  // Comes after the crop, which reads this file, and runs whether or not the crop succeeded.
  remove_snip_background_file(app, *background_path);
  return cropped;
}

}  // namespace velmora::capture
