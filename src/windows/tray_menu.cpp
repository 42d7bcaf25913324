/*
 * Builds the tray step by step through the desktop and answers its events. The order is items,
 * menu, appending, icon; the record in the app shell's state is written only after the icon step
 * succeeds. Both a left click and the menu's first item lead to reopen_davore, with different
 * reasons.
 */
#include "windows/tray_menu.hpp"

#include <atomic>

#include "context/application_context.hpp"
#include "shell/desktop.hpp"
#include "windows/app_shell_state.hpp"
#include "windows/davore_reopen.hpp"

namespace velmora::windows {
namespace {

// The ids must match the comparisons in handle_tray_menu_event; an item whose id is unknown there
// does nothing when chosen.
const TrayMenuItem kMenu[] = {
    {"open_davore", "打开Zandel"},
    {"toggle_theme", "切换主题"},
    {"quit", "退出"},
};

// The tray's building blocks come from the window system; each step is a
// desktop operation so that it is journaled and can be made to fail.
core::Result<void> tray_step(const shell::AppHandle& app, std::string_view operation, std::string_view label,
                             core::Json detail = nullptr) {
  return app.desktop().call(operation, label, std::move(detail),
                            [](shell::VirtualDesktop&) -> core::Result<void> { return {}; });
}

// The counter is shared by the whole process and atomic, so ids do not repeat: "tray-1", then
// "tray-2".
std::string new_tray_id() {
  static std::atomic<std::uint64_t> next = 1;
  return "tray-" + std::to_string(next++);
}

}  // namespace

core::Result<void> build_tray(const shell::AppHandle& app, bool rhino_beta) {
  const auto& icon = app.context().default_window_icon;
  if (!icon) return {};
  // The first failing step ends the build, and the tray slot keeps what it held.
  for (const TrayMenuItem& item : kMenu) {
    if (auto made = tray_step(app, "tray_menu_item_new", item.id, {{"text", item.text}}); !made) return made;
  }
  if (auto menu = tray_step(app, "tray_menu_new", ""); !menu) return menu;
  for (const TrayMenuItem& item : kMenu) {
    if (auto appended = tray_step(app, "tray_menu_append", item.id); !appended) return appended;
  }
  TrayIcon tray{.id = new_tray_id(),
                .tooltip = rhino_beta ? "Velmora · Rhino Beta" : "Zandel",
                .icon = {icon->width, icon->height},
                .menu = {std::begin(kMenu), std::end(kMenu)},
                .menu_on_left_click = false};
  if (!tray_step(app, "tray_icon_build", "", {{"id", tray.id}, {"tooltip", tray.tooltip}})) {
    return {};  // no tray, and nothing to tell
  }
  // If the slot cannot be locked, the record is skipped and the build still succeeds.
  if (auto slot = app_shell(app).tray.lock()) **slot = std::move(tray);
  return {};
}

void handle_tray_menu_event(const shell::AppHandle& app, std::string_view item_id) {
  if (item_id == "quit") {
    app.exit(0);
  } else if (item_id == "toggle_theme") {
    (void)app.emit(kTrayToggleThemeEvent, nullptr);
  } else if (item_id == "open_davore") {
    (void)reopen_davore(app, "tray_open_menu");
  }
}

void handle_tray_icon_event(const shell::AppHandle& app, const TrayIconEvent& event) {
  // Only the release of the left button acts, so the press before it does not reopen the davore a
  // second time.
  if (event.kind == TrayIconEventKind::Click && event.button == TrayMouseButton::Left &&
      event.state == TrayButtonState::Up) {
    (void)reopen_davore(app, "tray_left_click");
  }
}

}  // namespace velmora::windows
