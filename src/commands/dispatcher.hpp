#pragma once
// The one entry of every command call: finds the command by its exact name and
// hands the whole call to its arm, inline on the event-loop thread or in a
// detached task on the runtime, as the command table says.
#include <memory>
#include <string>
#include <string_view>

#include "commands/command_registry.hpp"
#include "shell/app_handle.hpp"
#include "shell/command_call.hpp"

namespace velmora::commands {

class Dispatcher {
 public:
  Dispatcher(shell::AppHandle app, std::shared_ptr<const CommandRegistry> registry)
      : app_(std::move(app)), registry_(std::move(registry)), owner_(registry_) {}

  // True when the name belongs to a command: the call has then been given to
  // its arm, which answers it now (inline) or later (task). False when no
  // command has the name: the call is dropped unanswered for the shell to answer.
  bool invoke_command(shell::CommandCall&& call) const;

  // Whether the command `name` is served on the thread that received its
  // call (bind_on_caller); false for every other name.
  bool runs_on_caller(std::string_view name) const;

 private:
  shell::AppHandle app_;
  std::shared_ptr<const CommandRegistry> registry_;
  // registry_ as the owner a task keeps (start_arm), made once.
  std::shared_ptr<const void> owner_;
};

// Runs `handler` (null: none is bound) for one call of the command or
// operation `info` and answers the call; used by both kinds of arm.
void run_arm(const shell::AppHandle& app, const CommandInfo& info, const Handler* handler, shell::CommandCall& call);

// Gives one call to `handler` as `info` says: now on this thread (Inline), or
// in a detached task on the runtime (Task); a command of a store (non-empty
// `store`, CommandRegistry::store) on that store's strand instead. `info` is an entry of a static
// table (the task holds it by reference); `owner` keeps the handler alive
// until the task has run (copied only then: an inline call touches no
// count). A task the runtime refuses is answered with
// task_refused_text. Every table of handlers dispatches through it.
void start_arm(const shell::AppHandle& app, const CommandInfo& info, const Handler* handler,
               const std::shared_ptr<const void>& owner, shell::CommandCall&& call, std::string_view store = {});

std::string task_refused_text(std::string_view name);

}  // namespace velmora::commands
