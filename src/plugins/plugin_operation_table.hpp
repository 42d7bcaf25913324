#pragma once
// The fixed vocabulary of plug-in operations, built from the one list in
// plugin_operation_list.def the way the command table is built from the command
// list: PluginOperationId names each operation in code, so binding a handler
// through commands/bind.hpp is checked when it compiles, and command_info(id)
// gives its name ("plugin:fs|open", the name pages call and argument errors
// show) and how it runs.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "commands/command_table.hpp"

namespace velmora::plugins {

enum class PluginOperationId : std::uint8_t {
#define VELMORA_PLUGIN_OPERATION(plugin, plugin_name, operation, mode) plugin##_##operation,
#include "plugins/plugin_operation_list.def"
#undef VELMORA_PLUGIN_OPERATION
};

// In the order of the list. No operation acts on the calling window by
// itself: those that do read an optional "label" first.
inline constexpr std::array kPluginOperationInfos = {
#define VELMORA_PLUGIN_OPERATION(plugin, plugin_name, operation, mode) \
  commands::CommandInfo{"plugin:" plugin_name "|" #operation, commands::RunMode::mode, false},
#include "plugins/plugin_operation_list.def"
#undef VELMORA_PLUGIN_OPERATION
};

inline constexpr std::size_t kPluginOperationCount = kPluginOperationInfos.size();

constexpr std::size_t index_of(PluginOperationId id) { return static_cast<std::size_t>(id); }

// Found by the binder beside the id's type, as commands::command_info is for CommandId.
constexpr const commands::CommandInfo& command_info(PluginOperationId id) {
  return kPluginOperationInfos[index_of(id)];
}

// The operation `operation` of the plug-in `plugin`, or nothing when the host
// serves no such operation. Never allocates.
std::optional<PluginOperationId> find_plugin_operation(std::string_view plugin, std::string_view operation) noexcept;

}  // namespace velmora::plugins
