/*
 * Deletes a snip's background image once both the file name and the parent folder of the given
 * path have passed their checks.
 */
#include "capture/snip_surface.hpp"

#include <filesystem>
#include <string>
#include <system_error>

#include "core/text.hpp"
#include "net/web_image_cache.hpp"
#include "shell/app_options.hpp"
#include "platform/process_tree.hpp"
#include "storage/local_paths.hpp"

namespace velmora::capture {

void remove_snip_background_file(const shell::AppHandle& app, std::string_view background_path) {
  const std::filesystem::path path = storage::local_path_from_text(background_path);
  const std::string name = path.filename().native();
  if (!core::is_valid_utf8(name) || !name.starts_with(kSnipBackgroundPrefix)) return;
  if (!storage::same_path(path.parent_path(),
                          net::web_image_cache_dir(app.options().app_data_dir, app.process_tree().kept())))
    return;
  // A failed crop can delete the background and recover_after_snip then name it again; with the
  // error_code overload the missing file raises no exception.
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace velmora::capture
