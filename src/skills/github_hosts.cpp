/*
 * Decides which origins GitHub requests may go to and tests whether a parsed URL stays on one of
 * them; an unset or unusable override leaves the built-in hosts in place, without an error.
 */
#include "skills/github_hosts.hpp"

#include "core/text.hpp"

namespace velmora::skills {

std::string GithubOrigin::authority() const { return port ? host + ":" + std::to_string(*port) : host; }

std::string GithubOrigin::text() const { return scheme + "://" + authority(); }

bool GithubOrigin::matches(const core::Url& url) const {
  return url.scheme == scheme && url.host == host && url.port == port && !url.has_credentials();
}

std::optional<GithubOrigin> usable_github_base(std::string_view text) {
  std::string_view base = core::trim_unicode(text);
  while (base.ends_with('/')) base.remove_suffix(1);
  auto url = core::parse_url(base);
  if (!url || url->has_credentials() || url->query || url->fragment || (url->path != "/" && !url->path.empty()))
    return std::nullopt;
  const bool loopback = url->host == "127.0.0.1" || url->host == "localhost" || url->host == "[::1]";
  if (url->scheme != "https" && !(url->scheme == "http" && loopback)) return std::nullopt;
  return GithubOrigin{url->scheme, url->host, url->port};
}

GithubHosts github_hosts(const platform::EnvLookup& environment) {
  GithubHosts hosts;
  if (!environment) return hosts;
  if (const auto configured = environment(kGithubBaseVariable)) {
    if (const auto origin = usable_github_base(*configured)) hosts = GithubHosts{*origin, *origin, *origin, *origin};
  }
  return hosts;
}

}  // namespace velmora::skills
