/*
 * Shows, hides and flags the main window, steered by the switches in app_shell(app).davore.
 * show_davore tests them in a fixed order and takes the first case that applies: post-install
 * hold, anti-touch lock, first opening, then workbench mode or start-up lock; otherwise the window
 * goes to the right edge. The paths that show it apply the mode flags first and emit the opened
 * event only once shows_after agrees. The first placement is worked out in physical pixels, the
 * later ones in logical pixels. A switch has to be stored before the functions that read it are
 * called.
 */
#include "windows/davore_window.hpp"

#include <algorithm>
#include <iostream>
#include <limits>

#include "context/application_context.hpp"
#include "core/result.hpp"
#include "shell/desktop.hpp"
#include "shell/runtime.hpp"
#include "diagnostics/renderer_diagnostics.hpp"
#include "windows/app_shell_state.hpp"

namespace velmora::windows {
namespace {

using diagnostics::WindowAction;

// A failed emit is dropped, so it does not change the outcome of showing or hiding.
void emit(const shell::AppHandle& app, std::string_view event) { (void)app.emit(event, nullptr); }

// The shows and hides here all pass through this call, with `reason` naming the command behind
// them.
core::Result<void> act(const shell::AppHandle& app, const shell::Window& window, WindowAction action,
                       std::string_view reason) {
  return diagnostics::record_window_action(app, window, action, reason);
}

// The monitor the davore first opens on: the one under the cursor, else the primary one.
core::Result<shell::Monitor> startup_monitor(const shell::AppHandle& app) {
  shell::Desktop& desktop = app.desktop();
  if (auto cursor = desktop.cursor_position()) {
    // The query can fail or succeed without a monitor; both fall through to the primary one.
    if (auto monitor = desktop.monitor_from_point(*cursor); monitor && *monitor) return **monitor;
  }
  if (auto primary = desktop.primary_monitor(); primary && *primary) return **primary;
  return core::fail("cannot determine startup monitor");
}

// The declared size fitted into the start-up monitor's work area less a
// margin, never grown and keeping its aspect ratio; centred there.
core::Result<void> place_first_time(const shell::AppHandle& app, const shell::Window& main) {
  auto monitor = startup_monitor(app);
  VELMORA_TRY(monitor);
  const context::WindowConfig* declared = app.context().config.window(kDavoreWindowLabel);
  if (!declared) return core::fail("main window configuration missing");

  const double s = monitor->scale_factor;
  const std::int64_t X = monitor->work_area.position.x;
  const std::int64_t Y = monitor->work_area.position.y;
  const std::int64_t W = monitor->work_area.size.width;
  const std::int64_t H = monitor->work_area.size.height;
  const std::int64_t margin = shell::to_coordinate(12 * s);
  // At least 1, so that the factor stays above zero when the margins use up the whole work area.
  const double available_w = static_cast<double>(std::max<std::int64_t>(W - 2 * margin, 1));
  const double available_h = static_cast<double>(std::max<std::int64_t>(H - 2 * margin, 1));
  const double cw = shell::to_coordinate(declared->width * s);
  const double ch = shell::to_coordinate(declared->height * s);
  // For a declared 1200 x 800 at scale 1.5 in a 1920 x 936 work area, the margin is 18, the space
  // 1884 x 900 and the wanted size 1800 x 1200. The factor is 0.75, so the window becomes 1350 x
  // 900, placed 285 from the left and 18 from the top.
  const double factor = std::min({available_w / cw, 1.0, available_h / ch});
  const std::int64_t w = std::max(shell::to_coordinate(cw * factor), 1);
  const std::int64_t h = std::max(shell::to_coordinate(ch * factor), 1);

  // The minimum shrinks with a window fitted below it, since the usual one would contradict the
  // size set next: a height of 450 at scale 1 gives a minimum of 450, not 560.
  const shell::LogicalSize minimum{std::min(static_cast<double>(w) / s, kDavoreMinWidth),
                                   std::min(static_cast<double>(h) / s, kDavoreMinHeight)};
  if (auto set = main.set_min_size(minimum); !set) return set;
  const auto clamp32 = [](std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
  };
  return set_davore_rect_physical(main, clamp32(X + (W - w) / 2), clamp32(Y + (H - h) / 2), clamp32(w),
                                  clamp32(h));
}

core::Result<void> show_for_the_first_time(const shell::AppHandle& app, const shell::Window& main) {
  apply_davore_window_mode(app, main);
  if (auto placed = place_first_time(app, main); !placed) {
    // The davore is shown all the same, centred by the window system.
    std::cerr << "main window startup placement failed: " << placed.error() << "\n";
    (void)main.center();
  }
  diagnostics::record_renderer_window_event(app, main, "main_startup_bounds", "first_open");
  // Shown elsewhere than placed, the davore is open all the same; the
  // place it got is the answer.
  auto shown = act(app, main, WindowAction::Show, "open_davore");
  // If the window does not show, the start-up lock stays and no opened event goes out.
  if (!main.shows_after(shown)) return shown;
  // The unsigned clock is never below 0, so this ends the start-up lock and the davore can be
  // closed from here on.
  app_shell(app).davore.startup_close_lock_until_ms = 0;
  emit(app, kDavoreOpenedEvent);
  return shown;
}

// Shows the davore as it stands (workbench mode or a start-up lock), or
// where it was placed while hidden.
core::Result<void> show_in_place(const shell::AppHandle& app, const shell::Window& main, std::string_view reason) {
  // The flags are set while the window may still be hidden, so it appears with the right ones.
  apply_davore_window_mode(app, main);
  auto shown = act(app, main, WindowAction::Show, reason);
  if (!main.shows_after(shown)) return shown;
  emit(app, kDavoreOpenedEvent);
  return shown;
}

core::Result<void> show_at_right_edge(const shell::AppHandle& app, const shell::Window& main, double width,
                                      double height) {
  auto area = davore_work_area(app, main);
  VELMORA_TRY(area);
  // The names bind by position, so they depend on the field order of LogicalWorkArea.
  const auto [X, Y, W, H, s] = *area;

  const double w = std::clamp(width, kDavoreMinWidth, std::max(W - 40, kDavoreMinWidth));
  // Unlike the width, the height may go below its minimum: in an area 500 high both bounds become
  // 476. Taking the smaller value as lower bound also keeps std::clamp's bounds in order.
  const double h_max = std::max(H - 24, 1.0);
  const double h = std::clamp(height, std::min(h_max, kDavoreMinHeight), h_max);

  const auto size = main.outer_size();
  // A window within 4 logical pixels of the whole work area, or larger, counts as covering it; its
  // position is not kept and it goes to the right edge.
  const bool covering = size && size->width / s >= W - 4 && size->height / s >= H - 4;
  double x = X + W - w;
  double y = Y + (H - h) / 2;
  // A visible davore the user moved stays where it is, pulled back inside.
  const auto visible = main.is_visible();
  if (visible && *visible && !covering && !startup_close_lock_active(app)) {
    if (const auto position = main.outer_position()) {
      // The outer max keeps the upper limit from falling left of the area when the window is wider
      // than it. In an area from 0 to 1920 with a width of 900, an x of 1500 becomes 1020.
      x = std::min(std::max(position->x / s, X), std::max(X + W - w, X));
      y = std::min(std::max(position->y / s, Y), std::max(Y + H - h, Y));
    } else {
      // When the position cannot be read, the davore goes to the right edge at the top of the
      // area, not centred in height.
      x = std::max(X + W - w, X);
      y = Y;
    }
  }
  (void)main.set_min_size(shell::LogicalSize{std::min(w, kDavoreMinWidth), std::min(h, kDavoreMinHeight)});
  // The davore shows wherever the window system put it; a place or size
  // it did not carry out is the answer then.
  auto placed = main.set_size(shell::LogicalSize{w, h});
  // The position is tried only after the size succeeded, so `placed` keeps the first failure.
  if (placed) placed = main.set_position(shell::LogicalPosition{x, y});
  auto shown = show_in_place(app, main, "open_davore");
  // A davore that did not show answers with that result. One that did show reports the failed
  // placement, though the opened event has already gone out.
  if (!main.shows_after(shown) || placed) return shown;
  return placed;
}

}  // namespace

LogicalWorkArea work_area_logical(const shell::Monitor& monitor) {
  const double s = monitor.scale_factor;
  const shell::PhysicalRect& work = monitor.work_area;
  return {work.position.x / s, work.position.y / s, work.size.width / s, work.size.height / s, s};
}

core::Result<LogicalWorkArea> current_work_area_logical(const shell::Window& window) {
  auto monitor = window.current_monitor();
  VELMORA_TRY(monitor);
  if (!*monitor) return core::fail("no monitor");
  return work_area_logical(**monitor);
}

core::Result<LogicalWorkArea> davore_work_area(const shell::AppHandle& app, const shell::Window& window) {
  // A failed query and a window on no monitor both lead to the fallback; the first error is
  // dropped.
  if (auto current = current_work_area_logical(window)) return current;
  auto monitors = app.desktop().available_monitors();
  VELMORA_TRY(monitors);
  if (monitors->empty()) return core::fail("no monitor");
  return work_area_logical(monitors->front());
}

core::Result<void> set_davore_rect_physical(const shell::Window& window, std::int32_t x, std::int32_t y,
                                            std::int32_t width, std::int32_t height) {
  VELMORA_TRY(window.native_handle());
  // Negative sizes become 0 before the cast, which would turn -1 into 4294967295.
  const shell::PhysicalSize size{static_cast<std::uint32_t>(std::max(width, 0)),
                                 static_cast<std::uint32_t>(std::max(height, 0))};
  if (auto placed = window.set_outer_rect(shell::PhysicalRect{{x, y}, size}); !placed) {
    return core::fail("更新抽屉窗口失败：" + placed.error());
  }
  return {};
}

std::uint64_t now_unix_ms(const shell::AppHandle& app) {
  const std::int64_t now = app.runtime().clock().now_unix_millis();
  // A negative clock value cast directly would become a huge time and make the start-up lock look
  // expired.
  return now > 0 ? static_cast<std::uint64_t>(now) : 0;
}

bool startup_close_lock_active(const shell::AppHandle& app) {
  // The comparison is strict: the lock is over at the deadline itself, and a deadline of 0 means
  // no lock.
  return now_unix_ms(app) < app_shell(app).davore.startup_close_lock_until_ms.load();
}

core::Result<void> show_davore(const shell::AppHandle& app, double width, double height) {
  DavoreSwitches& switches = app_shell(app).davore;
  const auto main = app.desktop().window(kDavoreWindowLabel);
  // The hold comes before the other switches and leaves first_open_pending alone, so the first
  // opening still happens after it. Success here does not mean that the davore shows.
  if (switches.post_install_launch_pending) {
    if (main) (void)act(app, *main, WindowAction::Hide, "open_davore");
    return {};
  }
  // The start-up lock overrides the anti-touch lock. Otherwise the davore is hidden and the front
  // end told it is closed; a missing window is no failure in this case.
  if (switches.anti_touch_lock && !startup_close_lock_active(app)) {
    if (main) {
      emit(app, kDavoreClosedEvent);
      (void)act(app, *main, WindowAction::Hide, "open_davore");
    }
    return {};
  }
  if (!main) return core::fail(std::string(kMainWindowMissingText));
  // exchange reads and clears the flag in one step, so the first-time placement is not run again
  // by a later call, even if showing fails.
  if (switches.first_open_pending.exchange(false)) return show_for_the_first_time(app, *main);
  // The requested width and height are not used here; the window keeps its place and size.
  if (switches.main_workbench_active || startup_close_lock_active(app)) {
    return show_in_place(app, *main, "open_davore");
  }
  return show_at_right_edge(app, *main, width, height);
}

void apply_davore_window_mode(const shell::AppHandle& app, const shell::Window& window) {
  const DavoreSwitches& switches = app_shell(app).davore;
  const bool workbench = switches.main_workbench_active;
  // Only the panel is taken out of the maximized state; a maximized workbench window stays so.
  if (!workbench) (void)window.unmaximize();
  (void)window.set_resizable(workbench);
  (void)window.set_skip_taskbar(!workbench);
  (void)window.set_always_on_top(!workbench && !switches.login_gate_active);
}

core::Result<void> set_window_topmost(const shell::AppHandle& app, const shell::Window& window, bool topmost) {
  if (window.label() == kDavoreWindowLabel) {
    const DavoreSwitches& switches = app_shell(app).davore;
    // In workbench mode the request is ignored and the mode's own flags are set again, which takes
    // the window off the top.
    if (switches.main_workbench_active) {
      apply_davore_window_mode(app, window);
      return {};
    }
    // Asking for the top is granted only with the login gate lifted; asking to leave it passes
    // unchanged.
    if (topmost) topmost = !switches.login_gate_active;
  }
  return window.set_always_on_top(topmost);
}

core::Result<void> close_davore(const shell::AppHandle& app) {
  const auto main = app.desktop().window(kDavoreWindowLabel);
  if (!main) return core::fail(std::string(kMainWindowMissingText));
  // During the start-up lock a close request shows the davore again, and the caller gets the
  // result of that.
  if (startup_close_lock_active(app)) return show_in_place(app, *main, "close_davore");
  emit(app, kDavoreClosedEvent);
  return act(app, *main, WindowAction::Hide, "close_davore");
}

core::Result<bool> consume_post_install_launch(const shell::AppHandle& app, double width, double height) {
  DavoreSwitches& switches = app_shell(app).davore;
  // The flag must be cleared before show_davore, which would otherwise see the hold and hide the
  // window.
  if (!switches.post_install_launch_pending.exchange(false)) return false;
  switches.startup_close_lock_until_ms = 0;
  VELMORA_TRY(show_davore(app, width, height));
  return true;
}

void set_startup_close_lock(const shell::AppHandle& app, std::uint64_t ms) {
  const std::uint64_t now = now_unix_ms(app);
  // The deadline stops at the largest value instead of wrapping into the past: at 1000, a lock of
  // 16000 ends at 17000. Zero ends a running lock.
  const std::uint64_t until =
      ms == 0 ? 0 : (ms > std::numeric_limits<std::uint64_t>::max() - now ? std::numeric_limits<std::uint64_t>::max()
                                                                          : now + ms);
  app_shell(app).davore.startup_close_lock_until_ms = until;
}

// Only stores the switch; a davore already visible stays until show_davore is next called.
void set_anti_touch_lock(const shell::AppHandle& app, bool locked) { app_shell(app).davore.anti_touch_lock = locked; }

void set_main_workbench_active(const shell::AppHandle& app, bool active) {
  app_shell(app).davore.main_workbench_active = active;
  // The switch is stored first because apply_davore_window_mode reads it. Without a window it
  // takes effect when the davore is next shown.
  if (const auto main = app.desktop().window(kDavoreWindowLabel)) apply_davore_window_mode(app, *main);
}

core::Result<void> set_main_login_gate_active(const shell::AppHandle& app, const shell::Window& caller, bool active) {
  if (caller.label() != kDavoreWindowLabel) return core::fail("Only the main window can update its login state");
  // Stored before set_window_topmost, which reads it: lifting the gate asks for the top and would
  // be refused with the old value.
  app_shell(app).davore.login_gate_active = active;
  return set_window_topmost(app, caller, !active);
}

// The davore gets the flags its switches call for; another window is put on top, and a second call
// leaves it there.
void toggle_pin(const shell::AppHandle& app, const shell::Window& caller) {
  if (caller.label() == kDavoreWindowLabel) {
    apply_davore_window_mode(app, caller);
  } else {
    (void)caller.set_always_on_top(true);
  }
}

}  // namespace velmora::windows
