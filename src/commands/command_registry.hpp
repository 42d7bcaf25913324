#pragma once
// Binds each command of the table to its handler. Subsystems bind their own
// commands at start-up (see bind.hpp); a command nobody bound answers that it
// is not available in this build, so the table is complete from the first day.
#include <array>
#include <string_view>

#include "commands/arm.hpp"
#include "commands/command_table.hpp"
#include "core/result.hpp"

namespace velmora::commands {

class CommandRegistry {
 public:
  // Fails for a command that is bound twice or to an empty handler.
  core::Result<void> bind(CommandId id, Handler handler);
  // The same by name; fails for a name that is not in the command table.
  core::Result<void> bind(std::string_view name, Handler handler);

  // The handler of the command at `index` of command_infos(), or null.
  const Handler* handler(std::size_t index) const;
  bool available(std::size_t index) const { return handler(index) != nullptr; }

 private:
  std::array<Handler, kCommandCount> handlers_{};
};

// Puts `handler` into `slot`, the place of the command or operation `name`;
// fails when the slot is taken or the handler is empty. Every table of
// handlers binds through it.
core::Result<void> bind_handler(Handler& slot, std::string_view name, Handler handler);

// The text a command without a handler answers with.
std::string not_available_text(std::string_view name);

}  // namespace velmora::commands
