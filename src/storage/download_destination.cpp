#include "storage/download_destination.hpp"

#include <fcntl.h>

#include <cerrno>

#include "platform/os_error.hpp"
#include "platform/secret_guard.hpp"
#include "platform/unique_fd.hpp"
#include "storage/file_names.hpp"

namespace velmora::storage {

core::Result<std::filesystem::path> download_destination(const platform::EnvLookup& env,
                                                         std::string_view suggested_name,
                                                         const platform::KeptFromChildren& kept) {
  auto folder = platform::download_folder(env);
  VELMORA_TRY(folder);
  // Made where missing and checked: a download folder set to a place among
  // the secrets (a child may rewrite the user's folder settings) is refused.
  auto opened = platform::open_write_folder(*folder, true, kept);
  VELMORA_TRY(opened);
  // The page's name may hold "/" or "..": the cleaned name is one plain
  // file name inside the folder.
  const std::filesystem::path wanted = *folder / sanitize_file_name(suggested_name);
  // The name is taken here and now, as an empty file the download then
  // fills: a file that appears at it meanwhile sends us to the next free name
  // instead of being written over.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::filesystem::path free = next_free_numbered_path(wanted);
    const platform::UniqueFd reserved(
        ::openat(opened->get(), free.filename().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (reserved) return free;
    if (errno != EEXIST) return core::fail(platform::os_error_text(errno));
  }
  return core::fail("no free file name for " + wanted.filename().string());
}

}  // namespace velmora::storage
