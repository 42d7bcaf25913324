#pragma once
// The commands whose handling lies inside the dispatcher itself rather than in
// the subsystem of their feature.
#include <string_view>

#include "commands/command_registry.hpp"
#include "core/result.hpp"

namespace velmora::app {

core::Result<void> bind_dispatcher_commands(commands::CommandRegistry& registry);

// The file extension for an image held in a data URL, judged by its header.
std::string_view data_url_image_extension(std::string_view data_url);

}  // namespace velmora::app
