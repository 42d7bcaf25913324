#pragma once
// Binds the snip and screen-capture commands to their handlers.
#include "commands/command_registry.hpp"
#include "core/result.hpp"

namespace velmora::capture {

core::Result<void> bind_capture_commands(commands::CommandRegistry& registry);

}  // namespace velmora::capture
