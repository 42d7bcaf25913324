#pragma once
#include "commands/command_registry.hpp"
#include "core/result.hpp"

namespace velmora::presentation::graphics {

// chat_create_prototype and chat_save_layered_psd.
core::Result<void> bind_presentation_graphics_commands(commands::CommandRegistry& registry);

}  // namespace velmora::presentation::graphics
