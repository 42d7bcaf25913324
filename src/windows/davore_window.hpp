#pragma once
// The davore: the application's main window "main", a borderless panel that
// is hidden at start, not resizable by the user and kept out of the taskbar.
// The front end opens and closes it; this file decides where it goes, when a
// request to open or close it is refused, and which window flags it carries.
//
// Units: physical pixels are what the desktop stores; logical pixels are
// physical ones divided by a monitor's scale factor. Arguments named width,
// height, dx, dy are logical; those ending in Px and rightEdge physical.
#include <cstdint>
#include <string_view>

#include "core/result.hpp"
#include "shell/app_handle.hpp"
#include "shell/monitor.hpp"
#include "shell/window.hpp"

namespace velmora::windows {

inline constexpr std::string_view kDavoreWindowLabel = "main";

inline constexpr std::string_view kDavoreOpenedEvent = "davore-opened";
inline constexpr std::string_view kDavoreClosedEvent = "davore-closed";
inline constexpr std::string_view kMainWindowMissingText = "main window not found";
// The davore is never made smaller than this by its own placement, in logical pixels.
inline constexpr double kDavoreMinWidth = 880;
inline constexpr double kDavoreMinHeight = 560;
// How long after start-up the davore cannot be closed.
inline constexpr std::uint64_t kStartupCloseLockMs = 16'000;

// A monitor's work area in logical pixels, with its scale factor.
struct LogicalWorkArea {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double scale = 1;
};

LogicalWorkArea work_area_logical(const shell::Monitor& monitor);
// The work area of the window's monitor; "no monitor" without one.
core::Result<LogicalWorkArea> current_work_area_logical(const shell::Window& window);
// current_work_area_logical, falling back to the first monitor.
core::Result<LogicalWorkArea> davore_work_area(const shell::AppHandle& app, const shell::Window& window);

// Places the window in one step; "更新抽屉窗口失败：" and the reason when the
// window system refuses.
core::Result<void> set_davore_rect_physical(const shell::Window& window, std::int32_t x, std::int32_t y,
                                            std::int32_t width, std::int32_t height);

// The application clock in Unix milliseconds (0 before 1970).
std::uint64_t now_unix_ms(const shell::AppHandle& app);
bool startup_close_lock_active(const shell::AppHandle& app);

// The one way the davore is shown: kept hidden during the post-install hold,
// refused under the anti-touch lock (outside the start-up close lock),
// centred on the monitor under the cursor at its first opening, else put at
// the right edge of the work area (or kept where a visible davore is).
// Emits "davore-opened" when it showed the davore.
core::Result<void> show_davore(const shell::AppHandle& app, double width, double height);

// The davore's flags from the workbench and login-gate switches: in
// workbench mode an ordinary resizable taskbar window, otherwise a fixed
// panel outside the taskbar, on top once the login gate is lifted. Never fails.
void apply_davore_window_mode(const shell::AppHandle& app, const shell::Window& window);

// Always-on-top for `window`; for the davore the switches have the last word.
core::Result<void> set_window_topmost(const shell::AppHandle& app, const shell::Window& window, bool topmost);

// The commands.
core::Result<void> close_davore(const shell::AppHandle& app);
// True when a pending post-install hold was consumed and the davore shown.
core::Result<bool> consume_post_install_launch(const shell::AppHandle& app, double width, double height);
void set_startup_close_lock(const shell::AppHandle& app, std::uint64_t ms);
void set_anti_touch_lock(const shell::AppHandle& app, bool locked);
void set_main_workbench_active(const shell::AppHandle& app, bool active);
core::Result<void> set_main_login_gate_active(const shell::AppHandle& app, const shell::Window& caller, bool active);
void toggle_pin(const shell::AppHandle& app, const shell::Window& caller);

}  // namespace velmora::windows
