#pragma once
// check_and_install_app_update_mirrors: one application update, followed by
// the page through "app-update-progress" events.
#include "commands/command_registry.hpp"
#include "core/result.hpp"

namespace velmora::updates {

core::Result<void> bind_update_commands(commands::CommandRegistry& registry);

}  // namespace velmora::updates
