#pragma once
// What the app shell's windows and desktop integration keep for the whole
// run: the davore switches, the resize-animation generation, the canvas id a
// notification asked to open, the tray, and the system services behind
// autostart, notifications and global shortcuts.
//
// One per running application (so every test gets fresh switches), created
// on first use by app_shell(app); tests register their own, with fake
// services, before that.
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
#include "platform/autostart_entry.hpp"
#include "platform/global_shortcut.hpp"
#include "platform/known_folders.hpp"
#include "platform/notifier.hpp"
#include "shell/app_handle.hpp"
#include "windows/tray_menu.hpp"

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

// The system facilities the shell's desktop integration goes through.
struct DesktopIntegration {
  std::shared_ptr<platform::AutostartEntry> autostart;
  std::shared_ptr<platform::Notifier> notifier;
  std::shared_ptr<platform::GlobalShortcutRegistrar> shortcuts;
  std::function<core::Result<std::filesystem::path>()> executable_path;
  // The process's own command line, program path first.
  std::function<std::vector<std::string>()> launch_arguments;
};

// The Linux forms: the XDG autostart entry "Velmora", notify-send (or a
// recording notifier without it), a recording shortcut registrar, and the
// process's own executable path and command line.
DesktopIntegration system_desktop_integration(const platform::EnvLookup& env);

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
