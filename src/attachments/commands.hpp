#pragma once
// The chat attachment commands: chunked upload, attachment pages and text,
// model file actions, document and model previews.
#include "commands/command_registry.hpp"
#include "core/result.hpp"

namespace velmora::attachments {

core::Result<void> bind_attachments_commands(commands::CommandRegistry& registry);

}  // namespace velmora::attachments
