/*
 * Builds the callback that writes data URLs into the uploads folder, whose parent directory is
 * resolved once, when the callback is made.
 */
#include "library/uploads_store.hpp"

#include "platform/process_tree.hpp"
#include "shell/app_data_dir.hpp"
#include "shell/app_handle.hpp"
#include "storage/media_cache.hpp"

namespace velmora::library {

// The callback owns dir but holds references to objects reached through app, so it must not
// outlive them.
migration::DataUrlStore uploads_data_url_store(const shell::AppHandle& app) {
  return [dir = shell::resolve_app_data_dir(app), &kept = app.process_tree().kept(), &clock = app.clock(),
          &random = app.random()](std::string_view file_name, std::string_view data_url) {
    return storage::write_data_url_to_uploads(dir, kept, file_name, data_url, clock, random);
  };
}

}  // namespace velmora::library
