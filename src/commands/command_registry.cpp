#include "commands/command_registry.hpp"

namespace velmora::commands {

core::Result<void> CommandRegistry::bind(CommandId id, Handler handler) {
  const std::string_view name = command_info(id).name;
  Handler& slot = handlers_[index_of(id)];
  if (slot) return core::fail("command " + std::string(name) + " is bound twice");
  if (!handler) return core::fail("command " + std::string(name) + " is bound to no handler");
  slot = std::move(handler);
  return {};
}

core::Result<void> CommandRegistry::bind(std::string_view name, Handler handler) {
  const auto index = find_command(name);
  if (!index) return core::fail("cannot bind unknown command " + std::string(name));
  return bind(static_cast<CommandId>(*index), std::move(handler));
}

const Handler* CommandRegistry::handler(std::size_t index) const {
  if (index >= handlers_.size() || !handlers_[index]) return nullptr;
  return &handlers_[index];
}

std::string not_available_text(std::string_view name) {
  return std::string(name) + ": not available in this build";
}

}  // namespace velmora::commands
