#pragma once
// The commands of the cloud client.
#include "commands/command_registry.hpp"
#include "core/result.hpp"

namespace velmora::cloud {

core::Result<void> bind_cloud_commands(commands::CommandRegistry& registry);

}  // namespace velmora::cloud
