#pragma once
// The cloud generation commands of the front end.
#include "commands/command_registry.hpp"
#include "core/result.hpp"

namespace velmora::cloud {

core::Result<void> bind_cloud_generation_commands(commands::CommandRegistry& registry);

}  // namespace velmora::cloud
