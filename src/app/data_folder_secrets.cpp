#include "app/data_folder_secrets.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <system_error>

#include "core/random.hpp"
#include "platform/known_folders.hpp"
#include "shell/instance_folder.hpp"
#include "shell/single_instance.hpp"
#include "storage/known_data_folders.hpp"
#include "storage/secret_files.hpp"

namespace velmora::app {

namespace fs = std::filesystem;

core::Result<std::unique_ptr<storage::FormerPlacesWatch>> keep_data_folder_secrets(const shell::AppOptions& options,
                                                                                   const std::string& identifier,
                                                                                   platform::KeptFromChildren& kept) {
  const auto local_root = platform::local_app_data_folder(platform::process_environment());
  std::error_code missing;
  const bool made = fs::is_directory(options.app_data_dir, missing);
  // Where the local data folder is, its shop pages' data came from.
  fs::path local = options.local_data_dir;
  if (local.empty() && local_root) local = *local_root / identifier;
  if (made) {
    if (auto gathered = storage::gather_secret_files(options.app_data_dir, local); !gathered) {
      return core::fail("the data folder's secrets cannot be kept: " + gathered.error());
    }
  }
  kept.keep_secrets(options.app_data_dir, storage::secrets_folder(options.app_data_dir));
  kept.keep_path(options.app_data_dir / shell::kInstanceLockName);

  // The other data folders' secrets: another instance may run on one, or
  // start there while a child of this one runs. The application lists its
  // folder and makes each secrets folder now where its data folder exists,
  // so that what is written there later lies below the cover; an `invoke`
  // writes nothing outside its folder and reads the list only.
  const bool application = !options.headless_tool;
  std::vector<fs::path> others;
  // The default one by the known folder alone: the variable that chose
  // this run's folder does not move it.
  if (const auto roaming = platform::roaming_app_data_folder(platform::process_environment())) {
    others.push_back(*roaming / identifier);
  }
  if (local_root) {
    const fs::path list_root = *local_root / identifier;
    kept.keep_folder(storage::known_data_folders_folder(list_root));
    const fs::path here = made ? options.app_data_dir : fs::path();
    auto known = application ? storage::remember_data_folder(list_root, here, core::os_random())
                             : storage::known_data_folders(list_root);
    others.insert(others.end(), known.begin(), known.end());
  }
  for (const auto& folder : others) {
    if (folder == options.app_data_dir) continue;
    const fs::path secrets = storage::secrets_folder(folder);
    if (application && fs::is_directory(folder, missing)) (void)::mkdir(secrets.c_str(), 0700);
    kept.keep_folder(secrets);
    kept.keep_path(folder / shell::kInstanceLockName);
  }
  for (const auto& folder : shell::instance_folders_of_user(identifier)) kept.keep_folder(folder);
  // The watch is the application's. A run of one command (`invoke`) sets
  // aside what it finds at the former places at its start, as every start
  // does, and never reads them; a watch would cost its start a thread and
  // its end the kernel's teardown of an inotify instance.
  if (!made || !application) return nullptr;
  auto watch = storage::FormerPlacesWatch::start(options.app_data_dir, local);
  return watch ? std::move(*watch) : nullptr;
}

}  // namespace velmora::app
