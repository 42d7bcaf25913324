#pragma once
// What the app shell's windows and desktop integration keep for the whole
// run: the davore switches, the resize-animation generation, the canvas id a
// notification asked to open, the tray, and what the desktop integration
// needs of the process itself. The autostart entry, notifier and shortcut
// registrar are the application's own services (app.services()).
//
// One per running application (so every test gets fresh switches), created
// on first use by app_shell(app); tests register their own, with a fake
// executable and command line, before that.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/poisoned_mutex.hpp"
#include "core/result.hpp"
#include "shell/app_handle.hpp"
#include "windows/tray_icon.hpp"

namespace velmora::windows {

// The davore's switches: plain atomics, read and written without a lock.
struct DavoreSwitches {
  // Set when the installer's marker was found: the davore stays hidden
  // until the front end consumes the hold or the rescue gives up on it.
  std::atomic<bool> post_install_launch_pending = false;
  // Unix milliseconds; 0 for none. While it lies ahead the davore cannot be closed.
  std::atomic<std::uint64_t> startup_close_lock_until_ms = 0;
  std::atomic<bool> anti_touch_lock = false;
  std::atomic<bool> main_workbench_active = false;
  std::atomic<bool> login_gate_active = true;
  std::atomic<bool> first_open_pending = true;
};

// What the shell's desktop integration asks of the process itself.
struct DesktopIntegration {
  std::function<core::Result<std::filesystem::path>()> executable_path;
  // The process's own command line, program path first.
  std::function<std::vector<std::string>()> launch_arguments;
};

// The process's own executable path and command line.
DesktopIntegration system_desktop_integration();

struct AppShellState {
  explicit AppShellState(DesktopIntegration services) : integration(std::move(services)) {}

  DavoreSwitches davore;
  // Every start or cancel of a window resize animation moves it on; an
  // animation runs only while it still holds the value it started with.
  std::atomic<std::uint64_t> resize_animation_generation = 0;
  // The canvas a notification asked to open, until the front end takes it.
  core::Poisonable<std::optional<std::string>> pending_canvas_activation;
  core::Poisonable<std::optional<TrayIcon>> tray;
  const DesktopIntegration integration;
};

// The application's state, created with system_desktop_integration() on first use.
AppShellState& app_shell(const shell::AppHandle& app);

}  // namespace velmora::windows
