#pragma once
// Binds the local file commands (opening, copying, deleting, thumbnails, media metadata, result directories, debug logs) to their handlers.
#include "commands/command_registry.hpp"
#include "core/result.hpp"

namespace velmora::files {

core::Result<void> bind_file_commands(commands::CommandRegistry& registry);

}  // namespace velmora::files
