#include "storage/app_data.hpp"

#include <system_error>

#include "platform/durable_files.hpp"

namespace velmora::storage {

core::Result<std::filesystem::path> app_data_dir_strict(std::string_view identifier, const platform::EnvLookup& env) {
  if (auto override_dir = env(kAppDataOverrideVariable); override_dir && !override_dir->empty()) {
    return platform::absolute_from_start(*override_dir);
  }
  auto roaming = platform::roaming_app_data_folder(env);
  if (!roaming) return roaming;
  return *roaming / identifier;
}

std::filesystem::path resolve_app_data_dir(std::string_view identifier, const platform::EnvLookup& env) {
  auto dir = app_data_dir_strict(identifier, env);
  // Without a known folder the files land in the current directory, and
  // nothing is created there on their behalf.
  if (!dir) return ".";
  (void)platform::create_private_directories(*dir);
  return std::move(*dir);
}

}  // namespace velmora::storage
