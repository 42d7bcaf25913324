#pragma once
// The client settings the application updater hands to the component that
// checks for and downloads an update: one per install attempt (per network
// route). Applied to every client that component builds, after its own
// settings: a 15-second connection time-out, a 30-second read time-out
// (between reads, not for the whole request) and the route's proxy, whose
// exclusion list always keeps the loopback hand-over service direct.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/known_folders.hpp"

namespace velmora::net {

struct ClientConfig;

inline constexpr std::chrono::seconds kUpdaterConnectTimeout{15};
inline constexpr std::chrono::seconds kUpdaterReadTimeout{30};

struct UpdaterProxy {
  std::string url;       // a URL; a bare "host:port" is read as http://host:port
  std::string no_proxy;  // "127.0.0.1,localhost,::1," and NO_PROXY (else no_proxy)
};

// Immutable once made; shared by the updater and every result it returns.
struct UpdaterClientSettings {
  std::optional<UpdaterProxy> proxy;  // none on the direct route
};
using SharedUpdaterClientSettings = std::shared_ptr<const UpdaterClientSettings>;

// The direct route's settings.
SharedUpdaterClientSettings direct_updater_client_settings();
// A proxy route's settings, reading NO_PROXY / no_proxy now; the client's
// refusal text when the address is no usable proxy URL.
core::Result<SharedUpdaterClientSettings> proxied_updater_client_settings(std::string_view proxy_address,
                                                                          const platform::EnvLookup& environment);

// Sets the two time-outs and, with a proxy, the proxy and its exclusions;
// nothing else in `config` changes.
ClientConfig apply_updater_client_settings(const UpdaterClientSettings& settings, ClientConfig config);

}  // namespace velmora::net
