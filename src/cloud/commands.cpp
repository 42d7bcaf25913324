/*
 * Binds the connection check's command to the registry from a one-entry list and returns the first
 * failed binding, or success when none failed.
 */
#include "cloud/commands.hpp"

#include "cloud/connection_check.hpp"
#include "commands/bind.hpp"

namespace velmora::cloud {

using commands::bind_blocking;
using commands::CommandId;

core::Result<void> bind_cloud_commands(commands::CommandRegistry& registry) {
  for (const core::Result<void>& bound : {
           bind_blocking<CommandId::check_cloud_connection>(registry, check_cloud_connection),
       }) {
    if (!bound) return bound;
  }
  return {};
}

}  // namespace velmora::cloud
