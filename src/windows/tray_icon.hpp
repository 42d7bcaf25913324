#pragma once
// The tray as it was built: its id, tooltip, icon size and menu items, in
// the order the menu shows them. The building step records it in the app
// shell's state, and the menu's handlers and the tests read it back there;
// it is a record of what was made, never a request to make one.
#include <string>
#include <vector>

#include "shell/geometry.hpp"

namespace velmora::windows {

struct TrayMenuItem {
  std::string id;
  std::string text;
};

// The tray as it was built.
struct TrayIcon {
  std::string id;
  std::string tooltip;
  shell::PhysicalSize icon;
  std::vector<TrayMenuItem> menu;
  bool menu_on_left_click = false;
};

}  // namespace velmora::windows
