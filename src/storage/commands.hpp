#pragma once
// Binds the local storage commands (result directories, legacy JSON library files, local files and media, logs) to their handlers.
#include "commands/command_registry.hpp"
#include "core/result.hpp"

namespace velmora::storage {

core::Result<void> bind_storage_commands(commands::CommandRegistry& registry);

}  // namespace velmora::storage
