#include "updates/local_data_folder.hpp"

#include "platform/known_folders.hpp"
#include "platform/system_services.hpp"

namespace velmora::updates {

core::Result<std::filesystem::path> local_data_folder(const shell::AppHandle& app) {
  const platform::SystemServices* services = app.try_state<platform::SystemServices>();
  const platform::EnvLookup env =
      services ? services->environment() : platform::default_system_services().environment();
  auto folder = platform::local_app_data_folder(env);
  if (!folder) return folder;
  return *folder / app.identifier();
}

}  // namespace velmora::updates
