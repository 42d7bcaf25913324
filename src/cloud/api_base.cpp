/*
 * Chooses the cloud service's base URL. The configured text passes through usable_cloud_api_base,
 * which returns an empty string for anything it refuses, and cloud_api_base then uses the default.
 */
#include "cloud/api_base.hpp"

#include "core/text.hpp"
#include "platform/system_services.hpp"

namespace velmora::cloud {
namespace {

// Expects url_host's form: lower case, with brackets kept around an IPv6 address.
bool is_loopback_host(std::string_view host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

}  // namespace

std::string url_host(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // Drops credentials up to the last @, which would otherwise be taken for the host.
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (rest.starts_with('[')) {
    const auto close = rest.find(']');
    // The colons inside the brackets belong to the address, so this case must come before the cut
    // at the port.
    return close == std::string_view::npos ? std::string() : core::ascii_lower(rest.substr(0, close + 1));
  }
  return core::ascii_lower(rest.substr(0, rest.find(':')));
}

std::string usable_cloud_api_base(std::string_view text) {
  std::string_view base = core::trim_unicode(text);
  while (base.ends_with('/')) base.remove_suffix(1);
  const bool https = core::starts_with_ignore_ascii_case(base, "https://");
  const bool http = core::starts_with_ignore_ascii_case(base, "http://");
  if (!https && !http) return {};
  const std::string_view authority = base.substr(base.find("://") + 3);
  if (authority.empty() || authority.find_first_of("/?#@ \t\\") != std::string_view::npos) return {};
  const std::string host = url_host(base);
  if (host.empty()) return {};
  if (http && !is_loopback_host(host)) return {};
  return std::string(base);
}

std::string cloud_api_base(const shell::AppHandle& app) {
  if (const auto configured = app.services().environment()(kCloudApiBaseVariable)) {
    if (std::string base = usable_cloud_api_base(*configured); !base.empty()) return base;
  }
  return std::string(kDefaultCloudApiBase);
}

}  // namespace velmora::cloud
