#pragma once
#include "commands/command_registry.hpp"
#include "core/result.hpp"

namespace velmora::agent {

// The agent runtime's commands (chat, cancellation, journal acknowledgement,
// settings, model list, inspiration analysis, vision and reference pictures,
// the local vision model).
core::Result<void> bind_agent_commands(commands::CommandRegistry& registry);

}  // namespace velmora::agent
