#include "library/uploads_store.hpp"

#include "storage/app_data.hpp"
#include "storage/app_services.hpp"
#include "storage/media_cache.hpp"
#include "shell/app_handle.hpp"

namespace velmora::library {

migration::DataUrlStore uploads_data_url_store(const shell::AppHandle& app) {
  return [dir = storage::resolve_app_data_dir(app), &clock = app.clock()](
             std::string_view file_name, std::string_view data_url) {
    return storage::write_data_url_to_uploads(dir, file_name, data_url, clock);
  };
}

}  // namespace velmora::library
