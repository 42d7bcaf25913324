// The commands on canvases themselves: listing, creation, renaming, order,
// trash, the active canvas, duplicates and snapshots. The binder reads every
// argument first, so a bad argument never opens the database.
#include "canvas/command_support.hpp"
#include "commands/bind.hpp"

namespace velmora::canvas {

// Binds each command to one CanvasRepository operation, with every binding made against
// library::kLibraryStore. Operations that take a CanvasScope go through scope_command, which
// builds the normalised scope from the first two arguments; those that take a canvas id go through
// canvas_repository_command, whose arguments are the operation's own parameters. An operation
// passed to the wrong wrapper leaves the scope unnormalised or does not compile.
core::Result<void> bind_canvas_row_commands(commands::CommandRegistry& registry) {
  using commands::bind;
  using commands::bind_on_store;
  using commands::CommandId;
  using Repository = CanvasRepository;
  // The braced list is built in full before the loop body first runs, so all the bindings are
  // attempted, in the order written, even when an early one fails. The loop only looks through the
  // finished results.
  for (const core::Result<void>& bound : {
           // The names after the wrapper pair with its parameters by position, and their order
           // matters where types agree: rename_canvas takes two strings, so swapping "canvasId"
           // and "name" would still compile and look up a canvas by its new name. For scope
           // commands "projectId" and "libraryId" come first and may be absent: a call with only
           // libraryId "p1" works on the scope {"default", "p1"}.
           bind_on_store<CommandId::list_canvases>(registry, library::kLibraryStore,
                                                   scope_command(&Repository::list_canvases), "projectId", "libraryId"),
           bind_on_store<CommandId::list_deleted_canvases>(registry, library::kLibraryStore,
                                                           scope_command(&Repository::list_deleted_canvases),
                                                           "projectId", "libraryId"),
           bind_on_store<CommandId::get_canvas_trash_count>(registry, library::kLibraryStore,
                                                            scope_command(&Repository::get_canvas_trash_count),
                                                            "projectId", "libraryId"),
           bind_on_store<CommandId::get_active_canvas>(registry, library::kLibraryStore,
                                                       scope_command(&Repository::get_active_canvas), "projectId",
                                                       "libraryId"),
           bind_on_store<CommandId::create_canvas>(registry, library::kLibraryStore,
                                                   scope_command(&Repository::create_canvas), "projectId", "libraryId",
                                                   "name"),
           bind_on_store<CommandId::reorder_canvases>(registry, library::kLibraryStore,
                                                      scope_command(&Repository::reorder_canvases), "projectId",
                                                      "libraryId", "ids"),
           bind_on_store<CommandId::set_active_canvas>(registry, library::kLibraryStore,
                                                       scope_command(&Repository::set_active_canvas), "projectId",
                                                       "libraryId", "canvasId"),
           bind_on_store<CommandId::get_canvas>(registry, library::kLibraryStore,
                                                canvas_repository_command(&Repository::get_canvas), "canvasId"),
           bind_on_store<CommandId::restore_canvas>(registry, library::kLibraryStore,
                                                    canvas_repository_command(&Repository::restore_canvas), "canvasId"),
           bind_on_store<CommandId::permanently_delete_canvas>(
               registry, library::kLibraryStore, canvas_repository_command(&Repository::permanently_delete_canvas),
               "canvasId"),
           bind_on_store<CommandId::soft_delete_canvas>(registry, library::kLibraryStore,
                                                        canvas_repository_command(&Repository::soft_delete_canvas),
                                                        "canvasId"),
           bind_on_store<CommandId::rename_canvas>(registry, library::kLibraryStore,
                                                   canvas_repository_command(&Repository::rename_canvas), "canvasId",
                                                   "name"),
           bind_on_store<CommandId::duplicate_canvas>(registry, library::kLibraryStore,
                                                      canvas_repository_command(&Repository::duplicate_canvas),
                                                      "canvasId", "newName"),
           bind_on_store<CommandId::save_canvas_snapshot>(registry, library::kLibraryStore,
                                                          canvas_repository_command(&Repository::save_canvas_snapshot),
                                                          "canvasId", "snapshotName"),
       }) {
    // Answers the first failure in list order. Bindings that succeeded are not taken back here, so
    // a caller that sees a failure may hold a partly filled registry.
    if (!bound) return bound;
  }
  return {};
}

}  // namespace velmora::canvas
