#pragma once
// Binds the commands of the app shell's windows (davore, notes, snip, capture,
// shortcuts, autostart, notifications) to their handlers.
#include "commands/command_registry.hpp"
#include "core/result.hpp"

namespace velmora::app {

core::Result<void> bind_window_commands(commands::CommandRegistry& registry);

}  // namespace velmora::app
