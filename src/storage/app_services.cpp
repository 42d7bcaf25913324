#include "storage/app_services.hpp"

#include "shell/app_handle.hpp"
#include "shell/app_options.hpp"

namespace velmora::storage {

const core::Clock& app_clock(const shell::AppHandle& app) {
  const auto& clock = app.options().clock;
  return clock ? *clock : core::system_clock();
}

platform::SystemServices& system_services(const shell::AppHandle& app) {
  if (auto* services = app.try_state<platform::SystemServices>()) return *services;
  return platform::default_system_services();
}

const StorageLinks& storage_links(const shell::AppHandle& app) {
  static const StorageLinks none;
  if (const auto* links = app.try_state<StorageLinks>()) return *links;
  return none;
}

}  // namespace velmora::storage
