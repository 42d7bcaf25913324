#include "windows/davore_chrome.hpp"

#include <iostream>

#include "context/application_context.hpp"
#include "core/result.hpp"
#include "windows/davore_window.hpp"
#include "windows/window_corners.hpp"

namespace velmora::windows {
namespace {

// The window system's icon for the davore in the taskbar: the program's own.
core::Result<void> set_taskbar_icon(const shell::AppHandle& app, const shell::Window& main) {
  VELMORA_TRY(main.native_handle());
  const auto& icon = app.context().default_window_icon;
  if (!icon) return core::fail("the program has no icon");
  (void)main.set_icon(shell::PhysicalSize{icon->width, icon->height});  // its answer does not matter
  return {};
}

}  // namespace

void dress_davore(const shell::AppHandle& app, const shell::Window& main) {
  (void)main.set_shadow(false);
  if (auto icon = set_taskbar_icon(app, main); !icon) {
    std::cerr << "main taskbar icon setup failed: " << icon.error() << "\n";
  }
  install_window_corners(main);
  apply_davore_window_mode(app, main);
}

}  // namespace velmora::windows
