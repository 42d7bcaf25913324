#include "app/command_registry.hpp"

namespace velmora::app {

core::Result<void> CommandRegistry::bind(std::string_view name, Handler handler) {
  const auto index = find_command(name);
  if (!index) return core::fail("cannot bind unknown command " + std::string(name));
  if (handlers_[*index]) return core::fail("command " + std::string(name) + " is bound twice");
  if (!handler) return core::fail("command " + std::string(name) + " is bound to no handler");
  handlers_[*index] = std::move(handler);
  return {};
}

const Handler* CommandRegistry::handler(std::size_t index) const {
  if (index >= handlers_.size() || !handlers_[index]) return nullptr;
  return &handlers_[index];
}

std::string not_available_text(std::string_view name) {
  return std::string(name) + ": not available in this build";
}

}  // namespace velmora::app
