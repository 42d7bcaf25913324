#pragma once
// Binds the asset library commands and the storage migration commands to their handlers.
#include "commands/command_registry.hpp"
#include "core/result.hpp"

namespace velmora::library {

core::Result<void> bind_library_commands(commands::CommandRegistry& registry);

}  // namespace velmora::library
