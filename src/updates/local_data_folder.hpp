#pragma once
// The application's local data folder (the Windows "local application data"
// known folder joined with the application identifier): on Linux
// $XDG_STATE_HOME/<identifier>, by default ~/.local/state/<identifier>.
// The environment comes from the registered platform::SystemServices, so tests
// point it wherever they like.
#include <filesystem>

#include "core/result.hpp"
#include "shell/app_handle.hpp"

namespace velmora::updates {

// Neither checked nor created; "unknown path" when no folder can be determined.
core::Result<std::filesystem::path> local_data_folder(const shell::AppHandle& app);

}  // namespace velmora::updates
