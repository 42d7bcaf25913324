#pragma once
// The snip window ("snip"): laid over the union of all monitors while the user
// marks a rectangle, and parked off-screen (hidden, at logical -32000,-32000)
// at all other times. While it is up the davore ignores the mouse; every way
// out gives the mouse back.
#include <optional>
#include <string>
#include <string_view>

#include "capture/capture_files.hpp"
#include "capture/snip_state.hpp"
#include "capture/snip_surface.hpp"
#include "core/result.hpp"
#include "shell/app_handle.hpp"
#include "shell/geometry.hpp"
#include "shell/window.hpp"

namespace velmora::capture {

inline constexpr std::string_view kSnipWindowMissingText = "snip window not found";
inline constexpr std::string_view kAnchorWindowMissingText = "anchor window not found";
inline constexpr std::string_view kNoCurrentMonitorText = "no current monitor";
// Where windows wait while out of the way, in logical pixels.
inline constexpr shell::LogicalPosition kParkingPosition{-32000, -32000};

// The setup's preparation of the snip window, when it exists: no shadow,
// always on top, minimum size 1 x 1 logical, hidden (reason "main"). Every
// result is ignored.
void prepare_snip_window(const shell::AppHandle& app);

// Lays the snip window over every monitor and shows it. `background_path` is
// passed on to the page in "snip-reset" unchanged (null when absent).
core::Result<void> show_snip_window(const shell::AppHandle& app, const std::optional<std::string>& background_path);

// Parks the snip window and gives the davore the mouse back.
void hide_snip_window(const shell::AppHandle& app);

// Drops the captured screens and the background image (when its name and
// folder mark it as ours), parks the snip window, gives the davore the mouse
// back, shows it again when `restore_davore`, and tells the page
// ("davore-opened", "snip-recovered"). Never fails.
void recover_after_snip(const shell::AppHandle& app, bool restore_davore,
                        const std::optional<std::string>& background_path);

// Moves `window` to the parking position; the result is the shell's.
core::Result<void> park_window(const shell::Window& window);

// What complete_snip_selection is given: the selection in CSS pixels of the
// snip page, where the note goes, whether the davore comes back, and the
// background image the page showed.
struct SnipCompletion {
  ViewportRect selection;
  double note_x = 0;
  double note_y = 0;
  bool restore_davore = false;
  std::optional<std::string> background_path;
};

// Parks the snip window, cuts the selection out of the screens frozen when the
// snip began (on the blocking pool), recovers, and tells the page where the
// image lies ("snip-captured"). A failed crop is reported after the recovery.
core::Result<void> complete_snip_selection(const shell::AppHandle& app, const SnipCompletion& completion);

// Snip mode of the calling window: saves its rectangle in SnipState and
// stretches it over its whole monitor; exit puts the saved rectangle back
// (size first, then position). Window errors are ignored.
void enter_snip_mode(const shell::Window& window, SnipState& state);
void exit_snip_mode(const shell::Window& window, SnipState& state);

}  // namespace velmora::capture
