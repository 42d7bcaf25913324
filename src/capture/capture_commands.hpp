#pragma once
// Binds the snip and screen-capture commands to their handlers.
#include "app/command_registry.hpp"
#include "core/result.hpp"

namespace velmora::capture {

core::Result<void> bind_capture_commands(app::CommandRegistry& registry);

}  // namespace velmora::capture
