#pragma once
// The guarded fetcher: every request the application makes to an arbitrary
// public address on someone's behalf (search result pages, pages named by the
// user, reference pictures, GitHub raw files, plug-in page reads) goes
// through here. A fetch resolves the host itself, refuses any address the
// policy does not admit or that belongs to this machine, pins the transfer's
// name resolution to the approved addresses (and checks each socket it
// opens against them), uses no proxy, and follows no redirect by itself;
// fetch_public_page_with_redirects re-validates and re-checks every hop.
//
// A guard holds what the checks read from the world: resolver, interface
// listing, address policy, trust store, public DNS endpoint and time limits.
// The application uses strict_public_guard(). Tests register a
// WebSearchEnvironment (web_search_environment.hpp) whose guard resolves
// their names to loopback servers; the policy that admits loopback is built
// in test code only.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/url.hpp"
#include "web/address_policy.hpp"
#include "web_search/public_guard.hpp"
#include "web_search/public_response.hpp"

namespace velmora::web_search {

// getaddrinfo, getifaddrs and is_public_ip_address.
const PublicGuard& strict_public_guard();

inline constexpr std::string_view kPageUserAgent = "Velmora/10.1.8 (+https://velmora.app)";
inline constexpr int kMaxPageRedirects = 3;

// One guarded GET of an address already accepted by validate_public_page_url,
// with the headers user-agent, accept (the caller's) and accept-encoding
// identity. `body_limit` is the most a later read_limited_body will ask for.
// The response comes back whatever its status.
// A deadline, when given, bounds the whole fetch (checks, connection, body);
// the caller tells its own time-out text from the clock.
using Deadline = std::optional<std::chrono::steady_clock::time_point>;
core::Result<PublicResponse> fetch_public_page(const PublicGuard& guard, const core::Url& url,
                                               std::string_view accept, std::size_t body_limit,
                                               Deadline deadline = std::nullopt);

// Validates `start`, then fetches it and up to three redirect targets, each
// validated against the previous address and, when `scope` is given, inside
// it ("目标地址超出搜索范围"). Returns the first response that is not a
// redirect (any 2xx, 4xx or 5xx); 1xx and other 3xx are refused.
using ScopeRule = std::function<bool(const core::Url&)>;
core::Result<PublicResponse> fetch_public_page_with_redirects(const PublicGuard& guard, std::string_view start,
                                                              std::string_view accept, const ScopeRule& scope,
                                                              std::size_t body_limit, Deadline deadline = std::nullopt);

// Wikimedia Commons and its upload host, the only two hosts the reference
// picture search reaches; tests point them elsewhere through the
// environment.
struct WikimediaHosts {
  std::string commons = "commons.wikimedia.org";
  std::string upload = "upload.wikimedia.org";
};

// A fetch with redirects limited to https addresses of the two Wikimedia
// hosts, every hop on the host of the first ("无效的 Wikimedia 地址",
// "目标地址超出搜索范围").
core::Result<PublicResponse> resolve_wikimedia_url(const PublicGuard& guard, const WikimediaHosts& hosts,
                                                   const core::Url& url, std::string_view accept,
                                                   std::size_t body_limit, Deadline deadline = std::nullopt);

}  // namespace velmora::web_search
