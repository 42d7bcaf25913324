#pragma once
// The Eagle commands of the front end: probes of a running Eagle and its
// local interface, the offline library reader and the import bookkeeping.
#include "commands/command_registry.hpp"
#include "core/result.hpp"

namespace velmora::sources::eagle {

core::Result<void> bind_eagle_commands(commands::CommandRegistry& registry);

}  // namespace velmora::sources::eagle
