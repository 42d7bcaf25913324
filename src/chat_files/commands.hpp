#pragma once
// Binds chat_create_file and chat_copy_generated_file to their handlers.
#include "commands/command_registry.hpp"
#include "core/result.hpp"

namespace velmora::chat_files {

core::Result<void> bind_chat_file_commands(commands::CommandRegistry& registry);

}  // namespace velmora::chat_files
