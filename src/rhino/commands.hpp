#pragma once
// The Rhino commands: the component updater, the plug-in installer and the
// relay to running plug-in instances.
#include "commands/command_registry.hpp"
#include "core/result.hpp"

namespace velmora::rhino {

core::Result<void> bind_rhino_commands(commands::CommandRegistry& registry);

}  // namespace velmora::rhino
