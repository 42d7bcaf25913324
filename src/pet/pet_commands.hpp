#pragma once
// The desktop pet's commands: its window, its message relay to the main
// chat, its activity, panel and drag. Each accepts calls from one window.
#include "commands/command_registry.hpp"
#include "core/result.hpp"

namespace velmora::pet {

core::Result<void> bind_pet_commands(commands::CommandRegistry& registry);

}  // namespace velmora::pet
