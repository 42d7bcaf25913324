#pragma once
// The running application's data folder, clock and random source, as the
// graphics commands' file work takes them.
#include "presentation/graphics/generated_file.hpp"
#include "shell/app_handle.hpp"

namespace velmora::presentation::graphics {

GeneratedFileEnv graphics_env(const shell::AppHandle& app);

}  // namespace velmora::presentation::graphics
