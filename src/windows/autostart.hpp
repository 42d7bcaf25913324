#pragma once
// Starting the application when the user logs in. The setting lives only in
// the system's autostart entry; every read goes there. Writing it is proved
// by reading it back. The Rhino beta build, a separate portable copy, leaves
// the setting alone.
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/autostart_entry.hpp"
#include "shell/app_handle.hpp"
#include "windows/app_shell_state.hpp"

namespace velmora::windows {

inline constexpr std::string_view kBetaAutostartRefusal =
    "Rhino Beta 使用独立便携运行，不修改正式版的开机启动设置";

// Writes or removes the entry, then reads it back.
core::Result<void> write_autostart_entry(platform::AutostartEntry& entry, const DesktopIntegration& process,
                                         bool enabled);
// Whether the entry starts the executable that is running now.
core::Result<bool> read_autostart_entry(const platform::AutostartEntry& entry, const DesktopIntegration& process);
// The comparable form of a program path: the file system's canonical path
// when it can be resolved, else the path as given; no trailing "/".
std::string normalize_autostart_path(std::string_view path);

// The commands: refused in the beta build. They touch the file system, so
// they are bound to run on the blocking pool.
core::Result<void> set_auto_start(const shell::AppHandle& app, bool enabled);
core::Result<bool> get_auto_start(const shell::AppHandle& app);

}  // namespace velmora::windows
