/*
 * Looks up StorageLinks in the application's state and falls back to one shared instance that
 * lives on.
 */
#include "storage/app_services.hpp"

#include "shell/app_handle.hpp"
#include "shell/app_options.hpp"

namespace velmora::storage {

const StorageLinks& storage_links(const shell::AppHandle& app) {
  static const StorageLinks none;
  if (const auto* links = app.try_state<StorageLinks>()) return *links;
  return none;
}

}  // namespace velmora::storage
