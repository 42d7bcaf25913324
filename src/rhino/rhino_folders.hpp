#pragma once
// Where the Rhino integration keeps its files. The folders hang off the
// user's local application-data folder (the Windows LOCALAPPDATA), whose
// Linux form is the XDG state folder; a run with a chosen data root uses its
// local folder instead, so such a run writes nothing elsewhere.
#include <filesystem>

#include "core/result.hpp"

namespace velmora::shell {
class AppHandle;
}

namespace velmora::rhino {

// The local application-data folder, or nothing when it cannot be determined.
core::Result<std::filesystem::path> local_app_data(const shell::AppHandle& app);

// The roaming application-data folder (the Windows APPDATA, where Rhino
// keeps its package scan folders): the platform's roaming folder.
core::Result<std::filesystem::path> roaming_app_data(const shell::AppHandle& app);

// <local>/Velmora/RhinoUpdates; "LOCALAPPDATA is missing".
core::Result<std::filesystem::path> rhino_updates_root(const shell::AppHandle& app);
// <local>/Velmora/RhinoBeta (the plug-ins' connection descriptors);
// "Rhino Beta requires LOCALAPPDATA".
core::Result<std::filesystem::path> rhino_beta_folder(const shell::AppHandle& app);
// <local>/Velmora/RhinoPlugin (the managed plug-in payload).
core::Result<std::filesystem::path> managed_plugin_folder(const shell::AppHandle& app);
// The registry's stand-in: <local>/Velmora/registry.json.
core::Result<std::filesystem::path> registry_file(const shell::AppHandle& app);
// The settings of the update channel: "rhino-update-channel.json" in the
// application's data folder.
std::filesystem::path update_channel_settings_file(const shell::AppHandle& app);

}  // namespace velmora::rhino
