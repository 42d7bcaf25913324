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

namespace {

core::Result<void> unusable_data_folder(const std::filesystem::path& dir, const std::string& why) {
  return core::fail("the data folder " + dir.native() + " cannot be used: " + why);
}

// Whether a file can be made in `folder`: rights alone do not say it (root
// passes every check, /proc refuses files to everyone), so one is made and
// removed. 0, or the errno of the refusal.
int file_refused_in(const std::filesystem::path& folder) {
  platform::UniqueFd opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!opened) return errno;
  const std::string trial = ".write-check-" + std::to_string(::getpid());
  platform::UniqueFd file(::openat(opened.get(), trial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!file) return errno;
  (void)::unlinkat(opened.get(), trial.c_str(), 0);
  return 0;
}

}  // namespace

core::Result<void> check_data_folder(const std::filesystem::path& dir) {
  struct stat status {};
  if (::stat(dir.c_str(), &status) == 0) {
    if (!S_ISDIR(status.st_mode)) return unusable_data_folder(dir, "it is not a folder");
    if (const int refused = file_refused_in(dir)) {
      return unusable_data_folder(dir, "nothing can be written in it: " + platform::os_error_text(refused));
    }
    return {};
  }
  if (errno != ENOENT) return unusable_data_folder(dir, "it cannot be created: " + platform::os_error_text(errno));
  // Missing: the nearest folder above it that exists must take it.
  std::filesystem::path above = dir.parent_path();
  while (above.has_relative_path() && ::stat(above.c_str(), &status) != 0 && errno == ENOENT) {
    above = above.parent_path();
  }
  if (above.empty()) above = ".";
  if (const int refused = file_refused_in(above)) {
    return unusable_data_folder(dir, "it cannot be created: " + platform::os_error_text(refused));
  }
  return {};
}

core::Result<void> prepare_data_folder(const std::filesystem::path& dir) {
  VELMORA_TRY(check_data_folder(dir));
  if (const std::error_code made = platform::create_private_directories(dir)) {
    return unusable_data_folder(dir, "it cannot be created: " + platform::os_error_text(made));
  }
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
