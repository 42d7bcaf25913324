#pragma once
// Accepting the image a browser extension is dragging over the app: the
// drag announced on the bridge is committed at most once, its image saved in
// the uploads folder first when it came as a data URL.
#include <string_view>

#include "commands/command_registry.hpp"
#include "core/result.hpp"

namespace velmora::sources {

core::Result<void> bind_web_drag_commands(commands::CommandRegistry& registry);

// The file extension for an image held in a data URL, judged by its header.
std::string_view data_url_image_extension(std::string_view data_url);

}  // namespace velmora::sources
