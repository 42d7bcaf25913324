#pragma once
// The browser-extension commands of the front end: the status record, the
// pairing retry, the guided install, the browser's extension page, the
// prepared folder and the set-up prompt flag.
#include "commands/command_registry.hpp"
#include "core/result.hpp"

namespace velmora::sources {

core::Result<void> bind_extension_commands(commands::CommandRegistry& registry);

}  // namespace velmora::sources
