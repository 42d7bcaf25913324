/*
 * Picks the application's managed NetworkEnvironment when there is one, else a single process-wide
 * default, built on first use and valid until exit.
 */
#include "net/network_environment.hpp"

#include "shell/app_handle.hpp"

namespace velmora::net {

const NetworkEnvironment& default_network_environment() {
  static const NetworkEnvironment defaults;
  return defaults;
}

const NetworkEnvironment& network_environment(const shell::AppHandle& app) {
  if (const auto* managed = app.try_state<NetworkEnvironment>()) return *managed;
  return default_network_environment();
}

}  // namespace velmora::net
