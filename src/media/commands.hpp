#pragma once
// The media engines' commands.
#include "commands/command_registry.hpp"
#include "core/result.hpp"

namespace velmora::media {

core::Result<void> bind_media_commands(commands::CommandRegistry& registry);

}  // namespace velmora::media
