#pragma once
// Native drop in the running application. The browser hosts the davore's
// page, so its drag events reach us through the bridge: the plug-in
// "native-drop" puts a script into every page that reports drag enter, over
// and leave, and sends a drop (its data and the dropped files' bytes) as one
// call; each goes to the drop target registered for the calling window.
#include <memory>
#include <string>

#include "commands/command_registry.hpp"
#include "core/result.hpp"
#include "drop/desktop_drop.hpp"
#include "shell/app_handle.hpp"
#include "shell/plugin.hpp"

namespace velmora::drop {

inline constexpr std::string_view kNativeDropPlugin = "native-drop";

std::unique_ptr<shell::Plugin> make_native_drop_plugin();

// Registers a drop target for the window `label` (positions relative to
// `position_window`); replaces an earlier one.
core::Result<void> register_native_drop_target(const shell::AppHandle& app, std::string label,
                                               std::string position_window);

// Whether window `label` has a drop target: drags from the desktop over it
// are then its target's, not its page's.
bool has_native_drop_target(const shell::AppHandle& app, std::string_view label);
// Hands one step of a desktop drag over window `label` to its drop target
// (nothing happens for a window without one). On the event loop.
void deliver_desktop_drag(const shell::AppHandle& app, std::string_view label, DesktopDragStep step);

// The setup step: registers the main window's target (the running
// application made its virtual drop manager before serving). Without a main
// window the application runs without native drop ("native drop init
// failed: ..." on the error stream).
void start_native_drop(const shell::AppHandle& app);

// cancel_virtual_drop, copy_files_to_clipboard, read_chat_clipboard_file_paths, start_file_drag.
core::Result<void> bind_drop_commands(commands::CommandRegistry& registry);

}  // namespace velmora::drop
