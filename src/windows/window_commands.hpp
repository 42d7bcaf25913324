#pragma once
// Binds the commands of the app shell's windows (davore, notes, geometry,
// shortcuts, autostart, notifications) to their handlers.
#include "commands/command_registry.hpp"
#include "core/result.hpp"

namespace velmora::windows {

core::Result<void> bind_window_commands(commands::CommandRegistry& registry);

}  // namespace velmora::windows
