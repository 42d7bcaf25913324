#pragma once
// The plug-ins the application registers and the operations each offers:
// those the access table grants and those no grant admits (which every
// window is refused). The shell uses it to answer an admitted call whose
// plug-in or operation does not exist.
#include <span>
#include <string_view>

#include "core/result.hpp"

namespace velmora::context {

struct PlugInOperations {
  std::string_view plugin;
  std::span<const std::string_view> granted;          // operations the table grants
  std::span<const std::string_view> offered_only;     // operations no grant admits
  std::span<const std::string_view> granted_non_ops;  // granted key parts that name no operation
};

// In the access table's order: the shell's nine built-in plug-ins, then the
// ones the application adds.
std::span<const PlugInOperations> plugin_catalogue();

bool plugin_registered(std::string_view plugin);
bool plugin_offers(std::string_view plugin, std::string_view operation);

// For an admitted plug-in call: "plugin <name> not found" when no such
// plug-in is registered, "Command <operation> not found" when it offers no
// such operation.
core::Result<void> check_plugin_operation(std::string_view plugin, std::string_view operation);

}  // namespace velmora::context
