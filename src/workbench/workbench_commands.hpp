#pragma once
// The workbench browser's commands: its tabs, their page structure and the
// preview file picker.
#include "commands/command_registry.hpp"
#include "core/result.hpp"

namespace velmora::workbench {

core::Result<void> bind_workbench_commands(commands::CommandRegistry& registry);

}  // namespace velmora::workbench
