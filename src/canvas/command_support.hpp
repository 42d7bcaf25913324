#pragma once
// What the canvas commands share: a command that is one operation of the
// canvas repository, on `library.db` opened for the call and closed again,
// its JSON arguments the operation's parameters.
#include <optional>
#include <string>
#include <utility>

#include "canvas/canvas_repository.hpp"
#include "canvas/canvas_scope.hpp"
#include "canvas/sqlite_canvas_repository.hpp"
#include "commands/command_registry.hpp"
#include "commands/repository_command.hpp"
#include "core/result.hpp"
#include "library/asset_repository_command.hpp"
#include "library/library_env.hpp"
#include "sqlite/error_text.hpp"

namespace velmora::canvas {

// The commands of each group, bound together by bind_canvas_commands.
core::Result<void> bind_canvas_row_commands(commands::CommandRegistry& registry);
core::Result<void> bind_canvas_node_commands(commands::CommandRegistry& registry);
core::Result<void> bind_canvas_file_commands(commands::CommandRegistry& registry);

// Runs `operation` on a repository with a connection of its own, so that a
// queued write can do it on a pool thread.
template <class R, class... P, class... A>
R on_canvas_repository(const library::LibraryEnv& env, R (CanvasRepository::*operation)(P...), A&&... args) {
  return commands::on_opened_repository([&] { return SqliteCanvasRepository::open(env); }, operation,
                                        std::forward<A>(args)...);
}

// A lock another connection holds is waited for briefly on the event loop,
// then on the blocking pool (commands::lock_tolerant_repository_command).
template <class R, class... A>
auto canvas_repository_command(R (CanvasRepository::*operation)(A...)) {
  return commands::lock_tolerant_repository_command(
      [](const shell::AppHandle& app, commands::LockWait wait) {
        return SqliteCanvasRepository::open(library::library_env_waiting(app, wait));
      },
      &sqlite::is_busy_text, operation);
}

// The same for an operation on a scope: `projectId` and `libraryId`, each
// optional and normalised, lead the arguments.
template <class R, class... A>
auto scope_command(R (CanvasRepository::*operation)(const CanvasScope&, A...)) {
  return [operation](const shell::AppHandle& app, const std::optional<std::string>& project_id,
                     const std::optional<std::string>& library_id, A... args) -> R {
    return on_canvas_repository(library::library_env(app), operation, normalize_scope(project_id, library_id),
                                std::forward<A>(args)...);
  };
}

}  // namespace velmora::canvas
