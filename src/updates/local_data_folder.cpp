/*
 * Appends the application's identifier to the platform's local data folder, and passes the
 * lookup's error on unchanged when it fails.
 */
#include "updates/local_data_folder.hpp"

#include "platform/known_folders.hpp"
#include "platform/system_services.hpp"

namespace velmora::updates {

core::Result<std::filesystem::path> local_data_folder(const shell::AppHandle& app) {
  auto folder = platform::local_app_data_folder(app.services().environment());
  if (!folder) return folder;
  return *folder / app.identifier();
}

}  // namespace velmora::updates
