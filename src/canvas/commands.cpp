/*
 * Binds the groups in turn and stops at the first that fails, leaving the later groups unbound.
 */
#include "canvas/commands.hpp"

#include "canvas/command_support.hpp"

namespace velmora::canvas {

core::Result<void> bind_canvas_commands(commands::CommandRegistry& registry) {
  for (auto* bind_group : {bind_canvas_row_commands, bind_canvas_node_commands, bind_canvas_file_commands}) {
    if (auto bound = bind_group(registry); !bound) return bound;
  }
  return {};
}

}  // namespace velmora::canvas
