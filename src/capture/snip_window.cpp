/*
 * Lays the snip window over the monitors, puts it away again and turns a finished selection into a
 * saved image. Showing makes the davore let clicks through; hiding, recovering and completing go
 * through park_snip_window and davore_taking_the_mouse_back to undo that. The frozen screens wait
 * in SnipState's capture_cache: complete_snip_selection takes them out, recover_after_snip empties
 * the cache, and hide_snip_window leaves it alone. Entering and exiting snip mode are a separate
 * pair that share saved_davore_rect.
 */
#include "capture/snip_window.hpp"

#include "commands/blocking_steps.hpp"
#include "capture/snip_capture.hpp"
#include "core/result.hpp"
#include "core/text.hpp"
#include "shell/desktop.hpp"
#include "diagnostics/renderer_diagnostics.hpp"
#include "windows/davore_window.hpp"

namespace velmora::capture {
namespace {

using diagnostics::WindowAction;

// The background path when it is not blank.
std::optional<std::string> non_blank(const std::optional<std::string>& path) {
  // Trimming serves the test alone: a path of spaces counts as absent, while any other path is
  // returned with its own spaces kept.
  if (!path || core::trim_unicode(*path).empty()) return std::nullopt;
  return path;
}

// A missing SnipState or a failed lock is passed over, so the rest of a recovery still runs.
void drop_captured_screens(const shell::AppHandle& app) {
  if (auto* state = app.try_state<SnipState>()) {
    if (auto cache = state->capture_cache.lock()) (*cache)->reset();
  }
}

// Puts the snip window away and gives the davore the mouse back.
void park_snip_window(const shell::AppHandle& app, std::string_view reason) {
  if (auto snip = app.desktop().window(kSnipWindowLabel)) {
    (void)diagnostics::record_window_action(app, *snip, WindowAction::Hide, reason);
    (void)park_window(*snip);
  }
}

// Returns the window so that the caller can go on to set its mode; nullopt when there is no davore
// window.
std::optional<shell::Window> davore_taking_the_mouse_back(const shell::AppHandle& app) {
  auto davore = app.desktop().window(windows::kDavoreWindowLabel);
  if (davore) (void)davore->set_ignore_cursor_events(false);
  return davore;
}

}  // namespace

core::Result<void> park_window(const shell::Window& window) { return window.set_position(kParkingPosition); }

void prepare_snip_window(const shell::AppHandle& app) {
  auto snip = app.desktop().window(kSnipWindowLabel);
  if (!snip) return;
  (void)snip->set_shadow(false);
  (void)snip->set_always_on_top(true);
  (void)snip->set_min_size(shell::LogicalSize{1, 1});
  (void)diagnostics::record_window_action(app, *snip, WindowAction::Hide, "main");
}

// The lookups that can fail come before the first window change, so a missing window or monitor
// leaves the davore's mouse handling as it was.
core::Result<void> show_snip_window(const shell::AppHandle& app, const std::optional<std::string>& background_path) {
  auto snip = app.desktop().window(kSnipWindowLabel);
  if (!snip) return core::fail(std::string(kSnipWindowMissingText));
  const std::optional<shell::Window> davore = app.desktop().window(windows::kDavoreWindowLabel);
  if (!davore) return core::fail(std::string(kAnchorWindowMissingText));
  auto monitors = app.desktop().available_monitors();
  VELMORA_TRY(monitors);
  if (monitors->empty()) return core::fail(std::string(kNoCurrentMonitorText));
  std::vector<shell::PhysicalRect> rects;
  for (const shell::Monitor& monitor : *monitors) rects.push_back(monitor.bounds);
  // Monitors may lie left of or above the origin: 1920 x 1080 at (0, 0) with 1280 x 1024 at
  // (-1280, 0) gives left -1280, top 0 and 3200 x 1080.
  const UnionRect cover = union_of(rects);

  // Clicks must reach the snip window, not the davore under it.
  (void)davore->set_ignore_cursor_events(true);
  (void)snip->set_min_size(shell::LogicalSize{1, 1});
  (void)snip->set_ignore_cursor_events(false);
  (void)snip->set_always_on_top(true);
  (void)snip->set_shadow(false);
  // In one step: a window asked to be exactly a monitor is one a Wayland
  // compositor can be asked to put there (as a full-screen window).
  if (auto placed = snip->set_outer_rect({{cover.left, cover.top}, {cover.width, cover.height}}); !placed) {
    return placed;
  }

  (void)app.emit("snip-reset",
                 core::Json{{"backgroundPath", background_path ? core::Json(*background_path) : core::Json(nullptr)}});
  // Shown elsewhere than the desktop it covers, the snip window is up all
  // the same (and hidden as any other): that place is the answer.
  auto shown = diagnostics::record_window_action(app, *snip, WindowAction::Show, "show_snip_window");
  if (!snip->shows_after(shown)) return shown;
  (void)diagnostics::record_window_action(app, *snip, WindowAction::Focus, "show_snip_window");
  (void)davore->set_ignore_cursor_events(true);
  // Passed on as it came, so the caller can receive an error for a window that shows_after counts
  // as up.
  return shown;
}

void hide_snip_window(const shell::AppHandle& app) {
  park_snip_window(app, "hide_snip_window");
  if (auto davore = davore_taking_the_mouse_back(app)) windows::apply_davore_window_mode(app, *davore);
}

void recover_after_snip(const shell::AppHandle& app, bool restore_davore,
                        const std::optional<std::string>& background_path) {
  const std::optional<std::string> background = non_blank(background_path);
  drop_captured_screens(app);
  if (background) remove_snip_background_file(app, *background);
  park_snip_window(app, "recover_after_snip");
  // Without a davore window the cleanup above is already done; what is left out is its mode, its
  // showing and both events.
  auto davore = davore_taking_the_mouse_back(app);
  if (!davore) return;
  if (restore_davore) {
    windows::apply_davore_window_mode(app, *davore);
    (void)diagnostics::record_window_action(app, *davore, WindowAction::Show, "recover_after_snip");
    (void)app.emit(windows::kDavoreOpenedEvent, nullptr);
  }
  windows::apply_davore_window_mode(app, *davore);
  (void)app.emit("snip-recovered", nullptr);
}

// There are two kinds of failure: those before the crop return at once, while a failed crop goes
// through recover_after_snip first and is then returned.
core::Result<void> complete_snip_selection(const shell::AppHandle& app, const SnipCompletion& completion) {
  const std::optional<std::string> background = non_blank(completion.background_path);
  std::optional<SnipCapture> capture;
  auto state = app.state<SnipState>("complete_snip_selection");
  VELMORA_TRY(state);
  {
    auto cache = state->get().capture_cache.lock();
    VELMORA_TRY(cache);
    // `capture` is empty here, so the swap also leaves the cache empty: a second completion finds
    // no frozen screens. The lock ends with this block and is not held during the crop, nor when
    // recover_after_snip locks the same cache.
    capture.swap(**cache);
  }
  if (!app.desktop().window(kSnipWindowLabel)) return core::fail(std::string(kSnipWindowMissingText));
  park_snip_window(app, "complete_snip_selection");
  if (auto davore = davore_taking_the_mouse_back(app)) windows::apply_davore_window_mode(app, *davore);

  // The screens are moved into the task rather than copied, and `mutable` lets the task move them
  // on. The other captures are references to this call's arguments and locals, so they must not be
  // used after it returns.
  auto cropped = commands::run_on_blocking_pool(app, [&app, capture = std::move(capture), &completion, &background]() mutable {
    return crop_snip_selection(app, std::move(capture), completion.selection, background);
  });
  VELMORA_TRY(cropped);  // the runtime's failure: no recovery
  const core::Result<std::string>& saved = *cropped;
  if (!saved) {
    // The background is handed over here because a failed crop may have left its file in place.
    recover_after_snip(app, completion.restore_davore, background);
    return std::unexpected(saved.error());
  }
  // No background this time: crop_snip_selection has deleted it after saving the image.
  recover_after_snip(app, completion.restore_davore, std::nullopt);
  if (app.desktop().window(windows::kDavoreWindowLabel)) {
    // The page gets the selection back in its own CSS pixels, which need not match the pixel size
    // of the saved image. Without a davore window no event is sent and the call still succeeds.
    const ViewportRect& s = completion.selection;
    (void)app.emit("snip-captured", core::Json{{"path", *saved},
                                               {"x", s.x},
                                               {"y", s.y},
                                               {"width", s.width},
                                               {"height", s.height},
                                               {"noteX", completion.note_x},
                                               {"noteY", completion.note_y}});
  }
  return {};
}

// Must be paired with exit_snip_mode: each entry that can read the window's rectangle overwrites
// the saved one, so it has to run before the window is stretched.
void enter_snip_mode(const shell::Window& window, SnipState& state) {
  auto position = window.outer_position();
  auto size = window.outer_size();
  if (position && size) {
    if (auto saved = state.saved_davore_rect.lock()) {
      **saved = SavedRect{position->x, position->y, size->width, size->height};
    }
  }
  // The lookup can fail or succeed with no monitor; either way the window keeps its place and the
  // rectangle saved above stays.
  auto monitor = window.current_monitor();
  if (!monitor || !*monitor) return;
  (void)window.set_position((*monitor)->bounds.position);
  (void)window.set_size((*monitor)->bounds.size);
}

void exit_snip_mode(const shell::Window& window, SnipState& state) {
  auto saved = state.saved_davore_rect.lock();
  if (!saved || !**saved) return;
  // Copied out because the reset below destroys the stored value. After that reset a second exit
  // finds nothing saved and leaves the window alone.
  const SavedRect rect = ***saved;
  (*saved)->reset();
  (void)window.set_size(shell::PhysicalSize{rect.width, rect.height});
  (void)window.set_position(shell::PhysicalPosition{rect.x, rect.y});
}

}  // namespace velmora::capture
