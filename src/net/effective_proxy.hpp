#pragma once
// The effective proxy: the first of a caller's explicit text, the user's
// setting, the system proxy and the proxy environment variables that gives a
// URL. Every source is normalised the same way (normalize_proxy_url).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "net/network_environment.hpp"

namespace velmora::shell {
class AppHandle;
}

namespace velmora::net {

enum class ProxySource { explicit_text, setting, system, environment };

struct EffectiveProxy {
  std::string url;
  ProxySource source;
  bool operator==(const EffectiveProxy&) const = default;
};

// Everything the lookup reads, so it can run without an application.
struct ProxyLookup {
  std::filesystem::path app_data_dir;
  const NetworkEnvironment& environment;
};
ProxyLookup proxy_lookup(const shell::AppHandle& app);

// An explicit text that normalises to nothing ("", "auto", "system") does not
// stop the search.
std::optional<EffectiveProxy> resolve_effective_proxy(const ProxyLookup& lookup,
                                                      std::optional<std::string_view> explicit_text = std::nullopt);
std::optional<EffectiveProxy> resolve_effective_proxy(const shell::AppHandle& app,
                                                      std::optional<std::string_view> explicit_text = std::nullopt);

// NO_PROXY, else no_proxy, else "": the hosts an asynchronous client reaches
// directly although a proxy is set.
std::string no_proxy_value(const platform::EnvLookup& environment);

}  // namespace velmora::net
