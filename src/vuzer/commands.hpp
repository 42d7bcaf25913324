#pragma once
// Binds the Vuzer modelling and CMF commands.
#include "commands/command_registry.hpp"
#include "core/result.hpp"

namespace velmora::vuzer {

core::Result<void> bind_vuzer_commands(commands::CommandRegistry& registry);

}  // namespace velmora::vuzer
