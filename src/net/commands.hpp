#pragma once
// Binds the network commands (proxy setting, web image cache, saving an item's web source, clipboard image copy, phone upload pairing) to their handlers.
#include "commands/command_registry.hpp"
#include "core/result.hpp"

namespace velmora::net {

core::Result<void> bind_network_commands(commands::CommandRegistry& registry);

}  // namespace velmora::net
