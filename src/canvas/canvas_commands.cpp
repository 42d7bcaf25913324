// The commands on canvases themselves: listing, creation, renaming, order,
// trash, the active canvas, duplicates and snapshots. The binder reads every
// argument first, so a bad argument never opens the database.
#include "canvas/command_support.hpp"
#include "commands/bind.hpp"

namespace velmora::canvas {

core::Result<void> bind_canvas_row_commands(commands::CommandRegistry& registry) {
  using commands::bind;
  using commands::CommandId;
  using Repository = CanvasRepository;
  for (const core::Result<void>& bound : {
           bind<CommandId::list_canvases>(registry, scope_command(&Repository::list_canvases), "projectId",
                                          "libraryId"),
           bind<CommandId::list_deleted_canvases>(registry, scope_command(&Repository::list_deleted_canvases),
                                                  "projectId", "libraryId"),
           bind<CommandId::get_canvas_trash_count>(registry, scope_command(&Repository::get_canvas_trash_count),
                                                   "projectId", "libraryId"),
           bind<CommandId::get_active_canvas>(registry, scope_command(&Repository::get_active_canvas), "projectId",
                                              "libraryId"),
           bind<CommandId::create_canvas>(registry, scope_command(&Repository::create_canvas), "projectId", "libraryId",
                                          "name"),
           bind<CommandId::reorder_canvases>(registry, scope_command(&Repository::reorder_canvases), "projectId",
                                             "libraryId", "ids"),
           bind<CommandId::set_active_canvas>(registry, scope_command(&Repository::set_active_canvas), "projectId",
                                              "libraryId", "canvasId"),
           bind<CommandId::get_canvas>(registry, canvas_repository_command(&Repository::get_canvas), "canvasId"),
           bind<CommandId::restore_canvas>(registry, canvas_repository_command(&Repository::restore_canvas),
                                           "canvasId"),
           bind<CommandId::permanently_delete_canvas>(
               registry, canvas_repository_command(&Repository::permanently_delete_canvas), "canvasId"),
           bind<CommandId::soft_delete_canvas>(registry, canvas_repository_command(&Repository::soft_delete_canvas),
                                               "canvasId"),
           bind<CommandId::rename_canvas>(registry, canvas_repository_command(&Repository::rename_canvas), "canvasId",
                                          "name"),
           bind<CommandId::duplicate_canvas>(registry, canvas_repository_command(&Repository::duplicate_canvas),
                                             "canvasId", "newName"),
           bind<CommandId::save_canvas_snapshot>(registry, canvas_repository_command(&Repository::save_canvas_snapshot),
                                                 "canvasId", "snapshotName"),
       }) {
    if (!bound) return bound;
  }
  return {};
}

}  // namespace velmora::canvas
