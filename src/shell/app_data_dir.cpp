#include "shell/app_data_dir.hpp"

#include <system_error>

#include "platform/durable_files.hpp"
#include "platform/known_folders.hpp"
#include "platform/system_services.hpp"
#include "shell/app_handle.hpp"
#include "shell/app_options.hpp"

namespace velmora::shell {

std::filesystem::path resolve_app_data_dir(const AppHandle& app) {
  const auto& dir = app.options().app_data_dir;
  if (dir.empty()) return ".";
  // A failure is left to the caller's next file operation, which names it.
  (void)platform::create_private_directories(dir);
  return dir;
}

core::Result<std::filesystem::path> app_data_dir_strict(const AppHandle& app) {
  const auto& dir = app.options().app_data_dir;
  if (dir.empty()) return core::fail(std::string(platform::kUnknownFolderText));
  return dir;
}

core::Result<std::filesystem::path> local_data_folder(const AppHandle& app) {
  if (!app.options().local_data_dir.empty()) return app.options().local_data_dir;
  auto folder = platform::local_app_data_folder(app.services().environment());
  if (!folder) return folder;
  return *folder / app.identifier();
}

}  // namespace velmora::shell
