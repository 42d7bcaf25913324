#include "shell/instance_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/os_error.hpp"

namespace velmora::shell {
namespace {

namespace fs = std::filesystem;

std::string instance_variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

fs::path in_temporary_folder(const fs::path& temporary, std::string_view identifier) {
  return temporary / (std::string(identifier) + "-" + std::to_string(::getuid()));
}

}  // namespace

fs::path instance_folder(std::string_view identifier) {
  if (const std::string runtime = instance_variable("XDG_RUNTIME_DIR"); !runtime.empty()) {
    return fs::path(runtime) / std::string(identifier);
  }
  const std::string temporary = instance_variable("TMPDIR");
  return in_temporary_folder(temporary.empty() ? "/tmp" : temporary, identifier);
}

core::Result<void> make_instance_folder(const fs::path& folder) {
  const auto refused = [&folder](const std::string& why) {
    return core::fail("the instance folder " + folder.native() + " cannot be used: " + why);
  };
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return refused("it cannot be created: " + platform::os_error_text(errno));
  }
  // A shared temporary folder: anyone may have made the name first.
  struct stat made {};
  if (::lstat(folder.c_str(), &made) != 0) return refused(platform::os_error_text(errno));
  if (S_ISLNK(made.st_mode)) return refused("it is a link");
  if (!S_ISDIR(made.st_mode)) return refused("it is not a folder");
  if (made.st_uid != ::geteuid()) return refused("it is another user's");
  if ((made.st_mode & 0077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    return refused("it cannot be made owner-only: " + platform::os_error_text(errno));
  }
  return {};
}

std::vector<fs::path> instance_folders_of_user(std::string_view identifier) {
  std::vector<fs::path> folders;
  const auto add = [&folders](fs::path folder) {
    if (std::ranges::find(folders, folder) == folders.end()) folders.push_back(std::move(folder));
  };
  if (const std::string runtime = instance_variable("XDG_RUNTIME_DIR"); !runtime.empty()) add(fs::path(runtime) / std::string(identifier));
  add(fs::path("/run/user") / std::to_string(::getuid()) / std::string(identifier));
  if (const std::string temporary = instance_variable("TMPDIR"); !temporary.empty()) add(in_temporary_folder(temporary, identifier));
  add(in_temporary_folder("/tmp", identifier));
  return folders;
}

}  // namespace velmora::shell
