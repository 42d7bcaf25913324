#pragma once
// The knowledge base commands (tasks for the `main` window, their file work
// on the blocking pool under knowledge_base_lock) and the design memory
// commands (inline, one connection each).
#include "commands/command_registry.hpp"
#include "core/result.hpp"

namespace velmora::knowledge {

core::Result<void> bind_knowledge_commands(commands::CommandRegistry& registry);

}  // namespace velmora::knowledge
