/*
 * Brings the davore back through one path, reopen_davore, which the start-up timers reach only
 * after finding the window not visible. The functions share the application's DavoreSwitches:
 * arm_startup_holds sets the post-install hold and the close lock, the timers read and end the
 * hold, and reopening clears the close lock and the anti-touch lock. arm_startup_holds has to run
 * before the first timer fires, or the longer wait for a pending hold is missed.
 */
#include "windows/davore_reopen.hpp"

#include <filesystem>
#include <system_error>

#include "shell/desktop.hpp"
#include "shell/runtime.hpp"
#include "diagnostics/renderer_diagnostics.hpp"
#include "diagnostics/window_on_screen.hpp"
#include "windows/app_shell_state.hpp"
#include "windows/davore_window.hpp"

namespace velmora::windows {
namespace {

using diagnostics::WindowAction;

void note(const shell::AppHandle& app, std::string_view event, std::string_view reason) {
  diagnostics::append_renderer_diagnostic(app, kDavoreWindowLabel, event, {{"reason", reason}});
}

void note(const shell::AppHandle& app, std::string_view event, std::string_view reason, bool ok) {
  diagnostics::append_renderer_diagnostic(app, kDavoreWindowLabel, event, {{"reason", reason}, {"ok", ok}});
}

// The davore's current logical size when it is at least the minimum; the
// size a fresh opening asks for otherwise.
shell::LogicalSize requested_size(const std::optional<shell::Window>& main) {
  const shell::LogicalSize fallback{400, 800};
  if (!main) return fallback;
  const auto scale = main->scale_factor();
  const auto size = main->outer_size();
  // A missing window or a failed measurement also leads to the fallback, as does a size with just
  // one side under the minimum.
  if (!scale || !size) return fallback;
  const shell::LogicalSize current = shell::to_logical(*size, *scale);
  if (current.width >= kDavoreMinWidth && current.height >= kDavoreMinHeight) return current;
  return fallback;
}

// The top-left corner of the primary monitor's work area, else the first one's.
std::optional<shell::PhysicalPosition> rescue_target(shell::Desktop& desktop,
                                                     const std::vector<shell::Monitor>& monitors) {
  // The outer test is for a query that worked, the inner one for a primary monitor that exists.
  if (auto primary = desktop.primary_monitor(); primary && *primary) return (*primary)->work_area.position;
  if (monitors.empty()) return std::nullopt;
  return monitors.front().work_area.position;
}

// Unminimise, bring on screen, accept the mouse, show and focus; the outcome
// of the last window step that ran.
core::Result<void> restore_window(const shell::AppHandle& app, const shell::Window& main, std::string_view reason) {
  // A failure here ends the restore, so the later steps are not tried.
  if (auto restored = diagnostics::record_window_action(app, main, WindowAction::Unminimize, reason); !restored) {
    return restored;
  }
  const auto position = main.outer_position();
  const auto size = main.outer_size();
  const auto monitors = app.desktop().available_monitors();
  // The window is moved only when its place is known to be off every monitor; if position, size or
  // monitors cannot be read, it stays where it is.
  if (position && size && monitors && !monitors->empty() &&
      !diagnostics::window_on_screen(shell::PhysicalRect{*position, *size}, *monitors)) {
    if (const auto target = rescue_target(app.desktop(), *monitors)) {
      if (auto moved = main.set_position(*target); !moved) return moved;
      note(app, "main_reopen_repositioned", reason);
    }
  }
  // Failure to take the mouse back is only logged and does not affect the outcome.
  note(app, "main_reopen_cursor_input", reason, main.set_ignore_cursor_events(false).has_value());
  auto shown = diagnostics::record_window_action(app, main, WindowAction::Show, reason);
  if (!main.shows_after(shown)) return shown;
  auto focused = diagnostics::record_window_action(app, main, WindowAction::Focus, reason);
  // A reported show error outranks the focus result, even if focusing worked.
  return shown ? focused : shown;
}

void rescue_unless_visible(const shell::AppHandle& app) {
  // Checked before reopening because reopen_davore would itself clear this lock.
  if (app_shell(app).davore.anti_touch_lock) return;
  const auto main = app.desktop().window(kDavoreWindowLabel);
  // A missing window and a failed visibility query both count as not visible.
  const auto visible = main ? main->is_visible() : core::Result<bool>(false);
  if (!main || !visible || !*visible) (void)reopen_davore(app, "startup_davore_rescue");
}

}  // namespace

core::Result<void> reopen_davore(const shell::AppHandle& app, std::string_view reason) {
  note(app, "main_reopen_requested", reason);
  DavoreSwitches& switches = app_shell(app).davore;
  // Both locks are released before the first attempt to show the window, and stay released even if
  // a later step fails.
  switches.startup_close_lock_until_ms = 0;
  switches.anti_touch_lock = false;

  const shell::LogicalSize size = requested_size(app.desktop().window(kDavoreWindowLabel));
  note(app, "main_reopen_davore_layout", reason, show_davore(app, size.width, size.height).has_value());

  // Stands as the answer if the window is absent. It is looked up afresh after show_davore, whose
  // own failure is logged without stopping the restore.
  core::Result<void> outcome = core::fail(std::string(kMainWindowMissingText));
  if (const auto main = app.desktop().window(kDavoreWindowLabel)) {
    diagnostics::record_renderer_window_event(app, *main, "main_reopen_before", reason);
    outcome = restore_window(app, *main, reason);
    diagnostics::record_renderer_window_event(app, *main, "main_reopen_after", reason);
    note(app, "main_reopen_completed", reason, outcome.has_value());
  } else {
    note(app, "main_reopen_window_missing", reason);
  }
  (void)app.emit(kForceRescueEvent, nullptr);
  return outcome;
}

void start_startup_davore_rescue(const shell::AppHandle& app) {
  // The callbacks capture the handle by value because they run after this function has returned.
  app.runtime().after(kRescueCheckDelay, [app] {
    DavoreSwitches& switches = app_shell(app).davore;
    if (!switches.post_install_launch_pending) {
      rescue_unless_visible(app);
      return;
    }
    // With the hold pending, the visibility check comes 1,800 + 8,200 = 10,000 ms after arming.
    app.runtime().after(kRescuePostInstallDelay, [app] {
      // The hold ends here whether or not the front end consumed it.
      app_shell(app).davore.post_install_launch_pending = false;
      rescue_unless_visible(app);
    });
  });
}

void arm_startup_holds(const shell::AppHandle& app, bool rhino_beta) {
  DavoreSwitches& switches = app_shell(app).davore;
  bool pending = false;
  if (!rhino_beta) {
    // An unknown executable path simply means no hold.
    if (const auto executable = app_shell(app).integration.executable_path();
        executable && executable->has_parent_path()) {
      const auto marker = executable->parent_path() / kPostInstallMarkerName;
      std::error_code error;
      // A directory with the marker's name does not count, and the error_code overloads report a
      // file system failure without throwing.
      if (std::filesystem::is_regular_file(marker, error)) {
        std::filesystem::remove(marker, error);  // the hold stands whether or not this works
        pending = true;
      }
    }
  }
  // Written even when false, so a hold left from before is cleared. The close lock below applies
  // to the beta build as well.
  switches.post_install_launch_pending = pending;
  switches.startup_close_lock_until_ms = now_unix_ms(app) + kStartupCloseLockMs;
}

}  // namespace velmora::windows
