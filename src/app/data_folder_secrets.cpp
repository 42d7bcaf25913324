#include "app/data_folder_secrets.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <system_error>

#include "core/random.hpp"
#include "platform/durable_files.hpp"
#include "platform/known_folders.hpp"
#include "platform/process_tree.hpp"
#include "shell/instance_folder.hpp"
#include "shell/single_instance.hpp"
#include "storage/known_data_folders.hpp"
#include "storage/secret_files.hpp"

namespace velmora::app {

namespace fs = std::filesystem;

core::Result<KeptSecretsWatches> keep_data_folder_secrets(const shell::AppOptions& options,
                                                          const std::string& identifier,
                                                          platform::ProcessTree& tree) {
  platform::KeptFromChildren& kept = tree.kept();
  const auto local_root = platform::local_app_data_folder(platform::process_environment());
  const bool application = !options.headless_tool;
  std::error_code missing;
  // The application makes its folder and secrets folder before it lists
  // them: another instance's children running now have the folder covered
  // as soon as the list names it, before any secret is written there.
  if (application && !platform::create_private_directories(options.app_data_dir)) {
    (void)::mkdir(storage::secrets_folder(options.app_data_dir).c_str(), 0700);
  }
  const bool made = fs::is_directory(options.app_data_dir, missing);
  // Where the local data folder is, its shop pages' data came from.
  fs::path local = options.local_data_dir;
  if (local.empty() && local_root) local = *local_root / identifier;
  kept.keep_secrets(options.app_data_dir, storage::secrets_folder(options.app_data_dir));
  kept.keep_path(options.app_data_dir / shell::kInstanceLockName);

  // The other data folders' secrets: another instance may run on one, or
  // start there while a child of this one runs. The application lists its
  // folder and makes each secrets folder now where its data folder exists,
  // so that what is written there later lies below the cover; an `invoke`
  // writes nothing outside its folder and reads the list only.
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
    const auto known = application ? storage::remember_data_folder(list_root, here, core::os_random())
                                   : storage::known_data_folders(list_root);
    others.insert(others.end(), known.begin(), known.end());
  }
  for (const auto& folder : others) {
    if (folder == options.app_data_dir) continue;
    if (application && fs::is_directory(folder, missing)) (void)::mkdir(storage::secrets_folder(folder).c_str(), 0700);
    keep_other_data_folder(folder, kept);
  }
  // Every place an instance folder may take is made now where it can be, so
  // that a child started before another instance listens there has the
  // cover's mount point: what that instance writes later stays out of view.
  for (const auto& folder : shell::instance_folders_of_user(identifier)) {
    if (application) (void)shell::make_instance_folder(folder);
    kept.keep_folder(folder);
  }
  if (made) {
    if (auto gathered = storage::gather_secret_files(options.app_data_dir, local); !gathered) {
      return core::fail("the data folder's secrets cannot be kept: " + gathered.error());
    }
  }
  KeptSecretsWatches watches;
  // The watches are the application's. A run of one command (`invoke`) sets
  // aside what it finds at the former places at its start, as every start
  // does, and never reads them; a watch would cost its start a thread and
  // its end the kernel's teardown of an inotify instance.
  if (made && application) {
    if (auto watch = storage::FormerPlacesWatch::start(options.app_data_dir, local)) watches.former_places = std::move(*watch);
  }
  if (application && local_root) {
    others.push_back(options.app_data_dir);
    auto watch = KnownFoldersWatch::start(*local_root / identifier, std::move(others), tree);
    if (watch) watches.known_folders = std::move(*watch);
  }
  return watches;
}

}  // namespace velmora::app
