/*
 * Builds the immutable settings for one updater route and later lays them over a client
 * configuration. For a proxy route the address and the exclusion list are fixed when the settings
 * are made, so a later change to the environment does not reach them.
 */
#include "net/updater_client_settings.hpp"

#include "core/text.hpp"
#include "net/http_client.hpp"

namespace velmora::net {

namespace {
constexpr std::string_view kLoopbackExclusions = "127.0.0.1,localhost,::1,";
}

SharedUpdaterClientSettings direct_updater_client_settings() {
  return std::make_shared<const UpdaterClientSettings>();
}

core::Result<SharedUpdaterClientSettings> proxied_updater_client_settings(std::string_view proxy_address,
                                                                          const platform::EnvLookup& environment) {
  std::string url(core::trim_unicode(proxy_address));
  if (url.find("://") == std::string::npos) url = "http://" + url;
  // The client is asked once whether it takes the address, so that an
  // unusable one is refused when the settings are made, never later.
  ClientConfig probe;
  probe.proxy = url;
  auto client = HttpClient::create(probe);
  VELMORA_TRY(client);
  std::string no_proxy(kLoopbackExclusions);
  auto usable = [](const std::optional<std::string>& value) { return value && core::is_valid_utf8(*value); };
  // The two variables are never merged; the lower-case one is consulted only when the upper-case
  // one is unset or not valid UTF-8.
  if (auto upper = environment("NO_PROXY"); usable(upper)) {
    no_proxy += *upper;
  } else if (auto lower = environment("no_proxy"); usable(lower)) {
    no_proxy += *lower;
  }
  return std::make_shared<const UpdaterClientSettings>(UpdaterClientSettings{UpdaterProxy{url, no_proxy}});
}

ClientConfig apply_updater_client_settings(const UpdaterClientSettings& settings, ClientConfig config) {
  config.connect_timeout = kUpdaterConnectTimeout;
  config.read_timeout = kUpdaterReadTimeout;
  // On the direct route, a proxy already present in the configuration is left as it is.
  if (settings.proxy) {
    config.proxy = settings.proxy->url;
    config.no_proxy = settings.proxy->no_proxy;
  }
  return config;
}

}  // namespace velmora::net
