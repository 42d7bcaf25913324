#include "canvas/commands.hpp"

#include "canvas/command_support.hpp"

namespace velmora::canvas {

core::Result<CanvasScope> scope_args(const commands::Arm& arm) {
  auto project_id = arm.optional_arg<std::string>("projectId");
  if (!project_id) return core::fail(std::move(project_id.error()));
  auto library_id = arm.optional_arg<std::string>("libraryId");
  if (!library_id) return core::fail(std::move(library_id.error()));
  return normalize_scope(*project_id, *library_id);
}

core::Result<void> bind_canvas_commands(commands::CommandRegistry& registry) {
  for (CommandList (*group)() : {canvas_row_commands, canvas_node_commands, canvas_file_commands}) {
    for (auto& [name, handler] : group()) {
      if (auto bound = registry.bind(name, std::move(handler)); !bound) return bound;
    }
  }
  return {};
}

}  // namespace velmora::canvas
