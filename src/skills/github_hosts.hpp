#pragma once
// Where GitHub lives: the REST interface, the raw-file host, the archive host
// and the web host, each an origin. A user's run always uses GitHub's own
// https hosts; the environment variable VELMORA_GITHUB_BASE (an https origin,
// or http on a loopback address, as development builds and tests use) puts
// all four at that one origin, whose paths keep the four hosts' forms apart.
#include <optional>
#include <string>
#include <string_view>

#include "core/url.hpp"
#include "platform/known_folders.hpp"

namespace velmora::skills {

inline constexpr std::string_view kGithubBaseVariable = "VELMORA_GITHUB_BASE";

struct GithubOrigin {
  std::string scheme;  // "https" (or "http" for a loopback stand-in)
  std::string host;    // lower case
  std::optional<std::uint16_t> port;
  // "https://host[:port]"
  std::string text() const;
  // "host[:port]", as messages name it.
  std::string authority() const;
  // Same scheme, host and port, and no user name or password.
  bool matches(const core::Url& url) const;
};

struct GithubHosts {
  GithubOrigin api{"https", "api.github.com", std::nullopt};
  GithubOrigin raw{"https", "raw.githubusercontent.com", std::nullopt};
  GithubOrigin archive{"https", "codeload.github.com", std::nullopt};
  GithubOrigin web{"https", "github.com", std::nullopt};
};

// GitHub's own hosts, or all four at the origin the variable names when it
// names a usable one (https, or http on 127.0.0.1 / localhost / [::1]; no
// path, query or credentials).
GithubHosts github_hosts(const platform::EnvLookup& environment);
std::optional<GithubOrigin> usable_github_base(std::string_view text);

}  // namespace velmora::skills
