#include "shell/app_data_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/durable_files.hpp"
#include "platform/known_folders.hpp"
#include "platform/os_error.hpp"
#include "platform/unique_fd.hpp"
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

core::Result<void> prepare_data_folder(const std::filesystem::path& dir) {
  const auto unusable = [&dir](const std::string& why) {
    return core::fail("the data folder " + dir.native() + " cannot be used: " + why);
  };
  struct stat status {};
  if (::stat(dir.c_str(), &status) == 0 && !S_ISDIR(status.st_mode)) return unusable("it is not a folder");
  if (const std::error_code made = platform::create_private_directories(dir)) {
    return unusable("it cannot be created: " + platform::os_error_text(made));
  }
  platform::UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return unusable(platform::os_error_text(errno));
  // Rights alone do not say it (root passes every check, /proc refuses
  // files to everyone): a file is made and removed.
  const std::string trial = ".write-check-" + std::to_string(::getpid());
  platform::UniqueFd file(::openat(folder.get(), trial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!file) return unusable("nothing can be written in it: " + platform::os_error_text(errno));
  (void)::unlinkat(folder.get(), trial.c_str(), 0);
  return {};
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
