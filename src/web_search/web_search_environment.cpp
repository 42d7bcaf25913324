/*
 * Chooses the settings a search runs with: the state the application manages, or else one constant
 * default, built on first use and shared by all later callers.
 */
#include "web_search/web_search_environment.hpp"

#include "shell/app_handle.hpp"

namespace velmora::web_search {

const WebSearchEnvironment& default_web_search_environment() {
  static const WebSearchEnvironment environment;
  return environment;
}

const WebSearchEnvironment& web_search_environment(const shell::AppHandle& app) {
  if (const auto* managed = app.try_state<WebSearchEnvironment>()) return *managed;
  return default_web_search_environment();
}

}  // namespace velmora::web_search
