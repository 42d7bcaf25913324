/*
 * Picks one proxy URL, with the source it came from, by trying candidates in order and returning
 * at the first that yields a URL. The application overload gathers the inputs through proxy_lookup
 * and hands them to the overload that does the search. Nothing is cached here, so each call
 * searches afresh.
 */
#include "net/effective_proxy.hpp"

#include <array>

#include "core/text.hpp"
#include "net/proxy_setting.hpp"
#include "net/proxy_url.hpp"
#include "shell/app_handle.hpp"
#include "shell/app_options.hpp"

namespace velmora::net {

// The result refers to the environment instead of owning it, so it must not outlive that object.
ProxyLookup proxy_lookup(const shell::AppHandle& app) {
  return ProxyLookup{app.options().app_data_dir, network_environment(app)};
}

std::optional<EffectiveProxy> resolve_effective_proxy(const ProxyLookup& lookup,
                                                      std::optional<std::string_view> explicit_text) {
  if (explicit_text) {
    if (auto url = normalize_proxy_url(*explicit_text)) return EffectiveProxy{std::move(*url), ProxySource::explicit_text};
  }
  if (auto url = normalize_proxy_url(read_network_proxy_setting(lookup.app_data_dir))) {
    return EffectiveProxy{std::move(*url), ProxySource::setting};
  }
  if (lookup.environment.system_proxy) {
    if (auto url = system_proxy_url(*lookup.environment.system_proxy)) {
      return EffectiveProxy{std::move(*url), ProxySource::system};
    }
  }
  // Order is precedence: with ALL_PROXY and HTTP_PROXY both usable and neither HTTPS_PROXY
  // spelling set, ALL_PROXY wins.
  static constexpr std::array<std::string_view, 6> variables = {"HTTPS_PROXY", "https_proxy", "ALL_PROXY",
                                                                "all_proxy",   "HTTP_PROXY",  "http_proxy"};
  for (const auto name : variables) {
    const auto value = lookup.environment.environment(name);
    // A value that is not UTF-8 is passed over like an unset one; later names still get their
    // turn.
    if (!value || !core::is_valid_utf8(std::string_view(*value))) continue;
    if (auto url = normalize_proxy_url(*value)) return EffectiveProxy{std::move(*url), ProxySource::environment};
  }
  return std::nullopt;
}

std::optional<EffectiveProxy> resolve_effective_proxy(const shell::AppHandle& app,
                                                      std::optional<std::string_view> explicit_text) {
  return resolve_effective_proxy(proxy_lookup(app), explicit_text);
}

std::string no_proxy_value(const platform::EnvLookup& environment) {
  // Presence decides, not content: an empty value found here still keeps no_proxy from being read.
  if (auto value = environment("NO_PROXY")) return *value;
  if (auto value = environment("no_proxy")) return *value;
  return {};
}

}  // namespace velmora::net
