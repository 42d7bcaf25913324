#pragma once
// The commands of the reference uploads and public image links.
#include "commands/command_registry.hpp"
#include "core/result.hpp"

namespace velmora::cloud_uploads {

core::Result<void> bind_cloud_upload_commands(commands::CommandRegistry& registry);

}  // namespace velmora::cloud_uploads
