#pragma once
// Binds the canvas store's commands: canvases and their nodes, copies, the
// canvas state and view files, and templates. (The notification activation
// command belongs to the window commands.)
#include "commands/command_registry.hpp"
#include "core/result.hpp"

namespace velmora::canvas {

core::Result<void> bind_canvas_commands(commands::CommandRegistry& registry);

}  // namespace velmora::canvas
