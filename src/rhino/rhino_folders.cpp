/*
 * Works out paths for the Rhino integration from the application handle. The fixed folders and the
 * registry file sit under a Velmora folder inside the local data folder, so they follow whatever
 * local_app_data picks. The functions here only build paths and create nothing on disk.
 */
#include "rhino/rhino_folders.hpp"

#include "platform/known_folders.hpp"
#include "platform/system_services.hpp"
#include "shell/app_data_dir.hpp"
#include "shell/app_handle.hpp"
#include "shell/app_options.hpp"

namespace velmora::rhino {

core::Result<std::filesystem::path> local_app_data(const shell::AppHandle& app) {
  // A configured local data folder wins, and the environment is then not looked at.
  if (!app.options().local_data_dir.empty()) return app.options().local_data_dir;
  return platform::local_app_data_folder(app.services().environment());
}

core::Result<std::filesystem::path> roaming_app_data(const shell::AppHandle& app) {
  auto roaming = platform::roaming_app_data_folder(app.services().environment());
  // The platform's own error is replaced by this fixed text. The local_data_dir option plays no
  // part here.
  if (!roaming) return core::fail(std::string("APPDATA is missing"));
  return roaming;
}

namespace {
// Callers choose missing_text, which replaces the error from local_app_data.
core::Result<std::filesystem::path> velmora_folder(const shell::AppHandle& app, const char* name,
                                                   const char* missing_text) {
  auto local = local_app_data(app);
  if (!local) return core::fail(missing_text);
  return *local / "Velmora" / name;
}
}  // namespace

core::Result<std::filesystem::path> rhino_updates_root(const shell::AppHandle& app) {
  return velmora_folder(app, "RhinoUpdates", "LOCALAPPDATA is missing");
}

core::Result<std::filesystem::path> rhino_beta_folder(const shell::AppHandle& app) {
  return velmora_folder(app, "RhinoBeta", "Rhino Beta requires LOCALAPPDATA");
}

core::Result<std::filesystem::path> managed_plugin_folder(const shell::AppHandle& app) {
  return velmora_folder(app, "RhinoPlugin", "LOCALAPPDATA is missing");
}

core::Result<std::filesystem::path> registry_file(const shell::AppHandle& app) {
  auto local = local_app_data(app);
  if (!local) return core::fail("Could not read Rhino installation status: LOCALAPPDATA is missing");
  return *local / "Velmora" / "registry.json";
}

std::filesystem::path update_channel_settings_file(const shell::AppHandle& app) {
  // Resolved through the shell's data folder rather than local_app_data, so there is no failure to
  // report.
  return shell::resolve_app_data_dir(app) / "rhino-update-channel.json";
}

}  // namespace velmora::rhino
