#pragma once
// desktop_zandel_turn, desktop_zandel_steer, desktop_zandel_cancel,
// desktop_zandel_tool_result and desktop_turn_changes.
#include "commands/command_registry.hpp"
#include "core/result.hpp"

namespace velmora::harness_turns {

core::Result<void> bind_turn_commands(commands::CommandRegistry& registry);

}  // namespace velmora::harness_turns
