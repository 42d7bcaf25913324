/*
 * Resizes, moves and animates a window on request, converting between the physical pixels the
 * window reports and the logical ones callers use. Most functions read scale, position and size
 * first and change the window only when those reads succeed. An animation is a chain of event loop
 * steps that share one constant record; a generation counter in the app shell state decides
 * whether the chain goes on. Moving a note also gathers the other visible notes so that the target
 * can snap to them.
 */
#include "windows/window_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "core/result.hpp"
#include "shell/desktop.hpp"
#include "shell/runtime.hpp"
#include "windows/app_shell_state.hpp"
#include "windows/davore_window.hpp"
#include "windows/note_snapping.hpp"

namespace velmora::windows {
namespace {

constexpr double kNoteMinSize = 48;
// The labels a dragged note snaps against, in this order.
constexpr int kSnapScanHighestNote = 50;

// The target size by the window's kind, after lowering a note's minimum size.
shell::LogicalSize bounded_size(const shell::Window& window, double width, double height) {
  // A note's minimum is lowered before the caller sets the size, so that an older, larger minimum
  // does not stand in the way. A note asked for 30 x 100 gets 48 x 100; another window asked for
  // 1000 x 100 gets 920 x 160.
  if (is_note_like_label(window.label())) {
    (void)window.set_min_size(shell::LogicalSize{kNoteMinSize, kNoteMinSize});
    return {std::max(width, kNoteMinSize), std::max(height, kNoteMinSize)};
  }
  return {std::clamp(width, 220.0, 920.0), std::clamp(height, 160.0, 820.0)};
}

// Never changed after the start: each step works out its size from the start time, so a late timer
// causes no drift.
struct Animation {
  shell::AppHandle app;
  shell::Window window;
  // The counter's value when this animation started; it is current only while the two are equal.
  std::uint64_t id;
  shell::LogicalSize from;
  shell::LogicalSize to;
  double duration_ms;
  std::chrono::steady_clock::time_point started;
};

// The counter is shared by the windows of the app, so one comparison covers both a cancel and a
// newer animation.
bool still_current(const Animation& animation) {
  return app_shell(animation.app).resize_animation_generation.load() == animation.id;
}

// One step of the animation on the event loop; the next one is a timer.
void animation_step(const std::shared_ptr<const Animation>& animation) {
  // Comes before any resize, so a cancelled animation leaves the window at the size it had
  // reached.
  if (!still_current(*animation)) return;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                           animation->app.runtime().clock().now_monotonic() - animation->started)
                           .count();
  // The cap keeps a late step from overshooting. The duration is at least 1, so there is no
  // division by zero.
  const double p = std::min(1.0, static_cast<double>(elapsed) / animation->duration_ms);
  // Fast at first, then slowing: halfway through, e is 1 - 0.5^3 = 0.875, so a width going from
  // 200 to 400 is already at 375.
  const double e = 1 - std::pow(1 - p, 3);
  const auto at = [e](double from, double to) { return static_cast<double>(shell::to_coordinate(from + (to - from) * e)); };
  (void)animation->window.set_size(
      shell::LogicalSize{at(animation->from.width, animation->to.width), at(animation->from.height, animation->to.height)});
  if (p >= 1) {
    // Ends on the exact target instead of the converted coordinates used on the way. The counter
    // is read again because a resize has run since the first check.
    if (still_current(*animation)) (void)animation->window.set_size(animation->to);
    return;
  }
  // The captured pointer keeps the record alive until the last step; a step that returns early
  // schedules nothing more.
  animation->app.runtime().after(kResizeAnimationStep, [animation] { animation_step(animation); });
}

// The windows a dragged note snaps against: the visible notes other than itself.
std::vector<shell::PhysicalRect> snap_partners(shell::Desktop& desktop, std::string_view own_label) {
  std::vector<shell::PhysicalRect> partners;
  // Number 0 stands for the plain "note" label, followed by "note_1" to "note_50"; notes with
  // other labels are not snapped to.
  for (int n = 0; n <= kSnapScanHighestNote; ++n) {
    const std::string label = n == 0 ? std::string("note") : "note_" + std::to_string(n);
    if (label == own_label) continue;
    const auto other = desktop.window(label);
    if (!other) continue;
    const auto visible = other->is_visible();
    const auto position = other->outer_position();
    const auto size = other->outer_size();
    // A note that is hidden, or whose state cannot be read, is left out without failing the move.
    if (!visible || !*visible || !position || !size) continue;
    partners.push_back({*position, *size});
  }
  return partners;
}

// Adds in 64 bits and then clamps, so 2147483647 + 10 stays 2147483647 instead of overflowing.
std::int32_t saturating_sum(std::int32_t a, std::int64_t b) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{a} + b, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

// The underscore matters: "note_7" matches, "notebook" does not.
bool is_note_like_label(std::string_view label) { return label == "note" || label.starts_with("note_"); }

core::Result<void> resize_current_window(const shell::Window& window, double width, double height) {
  return window.set_size(bounded_size(window, width, height));
}

core::Result<void> animate_current_window_resize(const shell::AppHandle& app, const shell::Window& window,
                                                 double width, double height, std::optional<std::uint64_t> duration_ms) {
  const shell::LogicalSize target = bounded_size(window, width, height);
  auto scale = window.scale_factor();
  VELMORA_TRY(scale);
  auto size = window.outer_size();
  VELMORA_TRY(size);
  // A requested duration of 0 becomes 1 ms, because the steps divide by it.
  const double duration = static_cast<double>(std::max<std::uint64_t>(duration_ms.value_or(kResizeAnimationDefaultMs), 1));
  // Raised only after the reads above have succeeded, so a failed request does not stop an
  // animation that is already running.
  const std::uint64_t id = ++app_shell(app).resize_animation_generation;
  auto animation = std::make_shared<const Animation>(Animation{app, window, id, shell::to_logical(*size, *scale), target,
                                                               duration, app.runtime().clock().now_monotonic()});
  // The first step runs from the event loop, so success here means the animation was started, not
  // that it finished.
  app.runtime().post([animation] { animation_step(animation); });
  return {};
}

// No animation holds the new number, so a running one stops at its next step.
void cancel_current_window_resize_animation(const shell::AppHandle& app) { ++app_shell(app).resize_animation_generation; }

void update_bounds(const shell::Window& window, double width, double height, bool keep_right) {
  const auto scale = window.scale_factor();
  const auto position = window.outer_position();
  const auto size = window.outer_size();
  if (!scale || !position || !size) return;
  const double s = *scale;
  // Holds the right edge where it is: at scale 2, position 1000 and width 600 put it at 800
  // logical, so a new width of 250 gives x = 550.
  const double x = keep_right ? (position->x + static_cast<double>(size->width)) / s - width : position->x / s;
  (void)window.set_size(shell::LogicalSize{width, height});
  (void)window.set_position(shell::LogicalPosition{x, position->y / s});
}

core::Result<void> sys_update_bounds(const shell::Window& window, double width, double height, bool keep_right) {
  auto scale = window.scale_factor();
  VELMORA_TRY(scale);
  auto position = window.outer_position();
  VELMORA_TRY(position);
  double x = position->x / *scale;
  // Here the right edge is that of the monitor's work area, not the window's own: an area from 0
  // to 1920 and a width of 400 give x = 1520. Without a monitor the left edge stays.
  if (keep_right) {
    auto monitor = window.current_monitor();
    VELMORA_TRY(monitor);
    if (*monitor) {
      const LogicalWorkArea area = work_area_logical(**monitor);
      x = area.x + area.width - width;
    }
  }
  // A failed resize returns before the move, so the window keeps its place.
  if (auto sized = window.set_size(shell::LogicalSize{width, height}); !sized) return sized;
  return window.set_position(shell::LogicalPosition{x, position->y / *scale});
}

void drag_window(const shell::Window& window, double dx, double dy) {
  const auto scale = window.scale_factor();
  const auto position = window.outer_position();
  if (!scale || !position) return;
  (void)window.set_position(shell::LogicalPosition{position->x / *scale + dx, position->y / *scale + dy});
}

void snap_to_right(const shell::Window& window, double width, double height) {
  const auto monitor = window.current_monitor();
  // Without a monitor there is no edge to align to, so neither size nor position changes.
  if (!monitor || !*monitor) return;
  const auto scale = window.scale_factor();
  const auto position = window.outer_position();
  if (!scale || !position) return;
  const LogicalWorkArea area = work_area_logical(**monitor);
  (void)window.set_size(shell::LogicalSize{width, height});
  (void)window.set_position(shell::LogicalPosition{area.x + area.width - width, position->y / *scale});
}

core::Result<void> move_current_window_by(const shell::AppHandle& app, const shell::Window& window, double dx,
                                          double dy) {
  // Rejects NaN and infinity before they reach the coordinate conversion.
  if (!std::isfinite(dx) || !std::isfinite(dy)) return core::fail("invalid move delta");
  auto scale = window.scale_factor();
  VELMORA_TRY(scale);
  auto position = window.outer_position();
  VELMORA_TRY(position);
  // The delta arrives in logical pixels and is scaled once here: 10 at scale 1.5 moves 15 physical
  // pixels.
  const std::int32_t delta_x = shell::to_coordinate(dx * *scale);
  const std::int32_t delta_y = shell::to_coordinate(dy * *scale);
  shell::PhysicalPosition target{saturating_sum(position->x, delta_x), saturating_sum(position->y, delta_y)};
  if (is_note_like_label(window.label())) {
    // If the size cannot be read, the note still moves, just without snapping. If only the scale
    // fails, the threshold falls back to 7.
    if (const auto size = window.outer_size()) {
      const auto rescaled = window.scale_factor();
      const NoteMove move{*position, delta_x, delta_y, target, *size, rescaled ? note_snap_threshold(*rescaled) : 7};
      target = snap_note_position(move, snap_partners(app.desktop(), window.label()));
    }
  }
  return window.set_position(target);
}

void set_ignore_mouse(const shell::Window& window, bool ignore) { (void)window.set_ignore_cursor_events(ignore); }

}  // namespace velmora::windows
