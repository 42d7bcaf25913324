#pragma once
// The client builders every outgoing request starts from. All send the user
// agent "velmora" and verify certificates against the trust store; they
// differ in route, time-outs and redirect rule:
//
//   build_blocking_client         effective proxy   connect 20 s  redirects <= 10
//   build_direct_http_client      direct            connect 20 s  redirects <= 10
//   build_download_client         effective proxy   connect 20 s  media_redirect_policy
//   build_direct_download_client  direct            connect 20 s  media_redirect_policy
//   build_async_client            the given proxy   connect 15 s  <= 10, or none
//                                 (NO_PROXY hosts direct)
//   shared_async_clients          cached pair: effective proxy and, with a proxy, a direct fallback
//
// Total time-outs are the caller's; blocking clients are built per call.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/poisoned_mutex.hpp"
#include "core/sha.hpp"
#include "core/result.hpp"
#include "net/async_client.hpp"
#include "net/effective_proxy.hpp"
#include "net/http_client.hpp"

namespace velmora::shell {
class AppHandle;
}

namespace velmora::net {

inline constexpr std::chrono::seconds kBlockingConnectTimeout{20};
inline constexpr std::chrono::seconds kAsyncConnectTimeout{15};
inline constexpr std::size_t kMaxFollowedRedirects = 10;

using Timeout = std::chrono::milliseconds;

core::Result<SharedHttpClient> build_blocking_client(const ProxyLookup& lookup,
                                                     std::optional<std::string_view> explicit_proxy, Timeout total);
core::Result<SharedHttpClient> build_blocking_client(const shell::AppHandle& app,
                                                     std::optional<std::string_view> explicit_proxy, Timeout total);

core::Result<SharedHttpClient> build_direct_http_client(
    Timeout total, const NetworkEnvironment& environment = default_network_environment());

core::Result<SharedHttpClient> build_download_client(const ProxyLookup& lookup,
                                                     std::optional<std::string_view> explicit_proxy, Timeout total);
core::Result<SharedHttpClient> build_download_client(const shell::AppHandle& app,
                                                     std::optional<std::string_view> explicit_proxy, Timeout total);

core::Result<SharedHttpClient> build_direct_download_client(
    Timeout total, const NetworkEnvironment& environment = default_network_environment());

core::Result<SharedAsyncClient> build_async_client(std::optional<std::string> proxy_url, Timeout total,
                                                   bool follow_redirects,
                                                   const NetworkEnvironment& environment = default_network_environment());

struct AsyncClientPair {
  SharedAsyncClient primary;  // through the effective proxy, or direct without one
  SharedAsyncClient direct;   // only when a proxy is in effect: the fallback route
};

// At most 8 pairs, each kept for 300 seconds, keyed by the time-out, the
// redirect choice, the effective proxy, NO_PROXY and the trust anchors. One
// lock covers the sweep, the look-up and the building, so equal callers
// never build twice.
class AsyncClientCache {
 public:
  static constexpr std::size_t kCapacity = 8;
  static constexpr std::chrono::seconds kLifetime{300};

  explicit AsyncClientCache(const core::Clock& clock) : clock_(clock) {}

  core::Result<AsyncClientPair> get(const ProxyLookup& lookup, Timeout total, bool follow_redirects);
  std::size_t size();

 private:
  struct Entry {
    core::Sha256Digest key;
    AsyncClientPair pair;
    std::chrono::steady_clock::time_point created;
  };
  const core::Clock& clock_;
  core::Poisonable<std::vector<Entry>> entries_;
};

// The application's cache (a managed state made on first use), aging its
// entries on the application's clock.
core::Result<AsyncClientPair> shared_async_clients(const shell::AppHandle& app, Timeout total, bool follow_redirects);

}  // namespace velmora::net
