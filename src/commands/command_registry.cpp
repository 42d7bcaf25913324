/*
 * Fills and reads a fixed array of handlers, one slot per command; both bind overloads end in
 * bind_handler, which checks the slot.
 */
#include "commands/command_registry.hpp"

namespace velmora::commands {

core::Result<void> CommandRegistry::bind(CommandId id, Handler handler) {
  return bind_handler(handlers_[index_of(id)], command_info(id).name, std::move(handler));
}

core::Result<void> bind_handler(Handler& slot, std::string_view name, Handler handler) {
  // Both checks precede the move, so a refused bind leaves the slot unchanged.
  if (slot) return core::fail("command " + std::string(name) + " is bound twice");
  if (!handler) return core::fail("command " + std::string(name) + " is bound to no handler");
  slot = std::move(handler);
  return {};
}

core::Result<void> CommandRegistry::bind(std::string_view name, Handler handler) {
  const auto index = find_command(name);
  if (!index) return core::fail("cannot bind unknown command " + std::string(name));
  // The cast holds because the enumerators and the table expand from the same list.
  return bind(static_cast<CommandId>(*index), std::move(handler));
}

// The pointer leads into handlers_, so the registry must outlive its use.
const Handler* CommandRegistry::handler(std::size_t index) const {
  if (index >= handlers_.size() || !handlers_[index]) return nullptr;
  return &handlers_[index];
}

std::string not_available_text(std::string_view name) {
  return std::string(name) + ": not available in this build";
}

}  // namespace velmora::commands
