#pragma once
// Binds each command of the table to its handler. Subsystems bind their own
// commands at start-up (see bind.hpp); a command nobody bound answers that it
// is not available in this build, so the table is complete from the first day.
#include <array>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/arm.hpp"
#include "commands/command_table.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"

namespace velmora::commands {

// One JSON argument of a bound command, as the binder reads it from the
// handler's parameters: its key, its JSON type ("string", "integer",
// "number", "boolean", "array", "object", "channel" or "any") and whether it
// may be left out; `path` marks a string read as a local path (`PathArg`);
// and its example value (argument_example.hpp), which shows the fields of
// records and lists.
struct ArgumentInfo {
  std::string_view name;
  std::string_view type;
  bool optional = false;
  bool path = false;
  core::Json (*example)() = nullptr;
};

// The store whose strand serves a command's calls (shell::Runtime::strand):
// they run there in the order they came, off the event loop, arguments
// decoded and all. A command of a store whose work grows with its input (a
// batch upsert, a canvas save) is bound on it, and so is every other command
// of that store, so that its writes keep their order and a read sees the
// writes that came before it.
struct Store {
  std::string_view name;
};

class CommandRegistry {
 public:
  // Fails for a command that is bound twice or to an empty handler.
  core::Result<void> bind(CommandId id, Handler handler);
  // The same by name; fails for a name that is not in the command table.
  core::Result<void> bind(std::string_view name, Handler handler);

  // The handler of the command at `index` of command_infos(), or null.
  const Handler* handler(std::size_t index) const;
  bool available(std::size_t index) const { return handler(index) != nullptr; }

  // Serves the command's calls on `store`'s strand (bind_on_store).
  void run_on_store(CommandId id, Store store) { stores_[index_of(id)] = store.name; }
  // The store of the command at `index`; empty for one served where it is
  // dispatched (inline on the loop, or as a task).
  std::string_view store(std::size_t index) const { return index < stores_.size() ? stores_[index] : std::string_view(); }

  // Serves the command's calls on the thread that received them (bind_on_caller).
  void run_on_caller(CommandId id) { on_caller_[index_of(id)] = true; }
  bool runs_on_caller(std::size_t index) const { return index < on_caller_.size() && on_caller_[index]; }

  // The arguments of a command, recorded by the binder (empty for a command
  // bound without it, or taking none).
  void describe(CommandId id, std::vector<ArgumentInfo> arguments) { arguments_[index_of(id)] = std::move(arguments); }
  std::span<const ArgumentInfo> arguments(std::size_t index) const {
    return index < arguments_.size() ? std::span<const ArgumentInfo>(arguments_[index]) : std::span<const ArgumentInfo>();
  }

 private:
  std::array<Handler, kCommandCount> handlers_{};
  std::array<std::vector<ArgumentInfo>, kCommandCount> arguments_{};
  std::array<std::string_view, kCommandCount> stores_{};
  std::array<bool, kCommandCount> on_caller_{};
};

// Puts `handler` into `slot`, the place of the command or operation `name`;
// fails when the slot is taken or the handler is empty. Every table of
// handlers binds through it.
core::Result<void> bind_handler(Handler& slot, std::string_view name, Handler handler);

// The text a command without a handler answers with.
std::string not_available_text(std::string_view name);

}  // namespace velmora::commands
