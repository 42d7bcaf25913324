#include "gtk_desktop/download_destination.hpp"

#include <system_error>

#include "platform/os_error.hpp"
#include "storage/file_names.hpp"

namespace velmora::gtk_desktop {

core::Result<std::filesystem::path> download_destination(const platform::EnvLookup& env,
                                                         std::string_view suggested_name) {
  auto folder = platform::download_folder(env);
  VELMORA_TRY(folder);
  std::error_code error;
  std::filesystem::create_directories(*folder, error);
  if (error) return core::fail(platform::os_error_text(error));
  // The page's name may hold "/" or "..": the cleaned name is one plain
  // file name inside the folder.
  return storage::next_free_numbered_path(*folder / storage::sanitize_file_name(suggested_name));
}

}  // namespace velmora::gtk_desktop
