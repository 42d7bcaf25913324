#pragma once
// The application's icon in the notification area: a left click brings the
// davore back; its menu opens the davore, switches the front end's colour
// theme or quits. Built once, as the last step of the setup.
#include <string_view>

#include "core/result.hpp"
#include "shell/app_handle.hpp"
#include "windows/tray_icon.hpp"

namespace velmora::windows {

enum class TrayMouseButton { Left, Right, Middle };
enum class TrayButtonState { Up, Down };
enum class TrayIconEventKind { Click, DoubleClick, Enter, Move, Leave };

struct TrayIconEvent {
  TrayIconEventKind kind = TrayIconEventKind::Click;
  TrayMouseButton button = TrayMouseButton::Left;
  TrayButtonState state = TrayButtonState::Up;
};

inline constexpr std::string_view kTrayToggleThemeEvent = "tray-toggle-theme";

// Items "open_davore", "toggle_theme", "quit", then the icon. Without a
// default window icon nothing is made and the result is success. A menu item
// or the menu that cannot be made, or an item that cannot be appended, is the
// error; an icon that cannot be made leaves the application without a tray.
core::Result<void> build_tray(const shell::AppHandle& app, bool rhino_beta);

// The tray's handlers; they report nothing.
void handle_tray_menu_event(const shell::AppHandle& app, std::string_view item_id);
void handle_tray_icon_event(const shell::AppHandle& app, const TrayIconEvent& event);

}  // namespace velmora::windows
