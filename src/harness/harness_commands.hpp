#pragma once
#include "commands/command_registry.hpp"
#include "core/result.hpp"

namespace velmora::harness {

// The harness bridge's commands; they need agent::AgentRuntimeState and
// harness::HarnessState managed.
core::Result<void> bind_harness_commands(commands::CommandRegistry& registry);

}  // namespace velmora::harness
