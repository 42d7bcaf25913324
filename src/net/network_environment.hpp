#pragma once
// What the network code reads from its surroundings, gathered in one managed
// state so tests can replace it: the system proxy source, the environment
// variables, the trust store, the outside hosts the media code knows by name
// and the local network address. An application without this state uses the
// defaults: no system proxy on Linux, the process environment, the system
// trust store, the real host names and the default route's address. Nothing
// here is reachable from a user setting.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/local_address.hpp"
#include "net/system_proxy.hpp"
#include "platform/known_folders.hpp"

namespace velmora::shell {
class AppHandle;
}

namespace velmora::net {

// Outside hosts named by the media code. Tests point them at loopback.
struct MediaHosts {
  // The pin site's own domain (pages under it and its sub-domains are pins).
  std::string pin_site_domain = "huaban.com";
  // Origin of the pin site's JSON interface, no trailing slash.
  std::string pin_api_origin = "https://api.huaban.com";
  // Generated-media locations that are fetched directly before the proxy.
  std::vector<std::string> direct_download_hosts = {"velmora-media.oss-ap-southeast-1.aliyuncs.com",
                                                    "media.kestrune.com", "api.kestrune.com"};
  std::vector<std::string> direct_download_host_suffixes = {".oss-cn-hongkong.aliyuncs.com", ".myqcloud.com"};
};

struct NetworkEnvironment {
  std::shared_ptr<const SystemProxySource> system_proxy = no_system_proxy();
  platform::EnvLookup environment = platform::process_environment();
  // Extra trust anchors (PEM) used instead of the system store; tests only.
  std::optional<std::filesystem::path> ca_file;
  MediaHosts hosts;
  // The machine's address on the local network, for the phone pairing address.
  LocalAddressSource local_address = default_route_ipv4_address;
};

// The defaults above, shared by every application that manages no override.
const NetworkEnvironment& default_network_environment();
// The application's managed NetworkEnvironment, else the defaults.
const NetworkEnvironment& network_environment(const shell::AppHandle& app);

}  // namespace velmora::net
