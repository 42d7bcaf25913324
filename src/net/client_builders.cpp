/*
 * Turns a proxy lookup, a total time-out and a redirect choice into configured HTTP clients. The
 * blocking builders funnel into one proxied and one direct helper, which pick the redirect rule
 * and the wording of errors; the async builder takes a proxy address its caller has already
 * chosen. AsyncClientCache resolves the proxy itself, hashes the settings into a key and, on a
 * miss, builds a primary client and, with a proxy in effect, a direct one beside it.
 * shared_async_clients finds or creates the application's cache and asks it for a pair.
 */
#include "net/client_builders.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/bytes.hpp"
#include "core/result.hpp"
#include "net/media_redirect.hpp"
#include "net/proxy_setting.hpp"
#include "shell/app_handle.hpp"

namespace velmora::net {
namespace {

ClientConfig base_config(std::chrono::milliseconds connect, Timeout total, const NetworkEnvironment& environment) {
  ClientConfig config;
  config.connect_timeout = connect;
  config.total_timeout = total;
  config.ca_file = environment.ca_file;
  return config;
}

enum class Redirects { follow, media };

// The blocking builders through the effective proxy. Download builders pass
// the library's text on alone; the others wrap it.
core::Result<SharedHttpClient> build_proxied_blocking(const ProxyLookup& lookup,
                                                      std::optional<std::string_view> explicit_proxy, Timeout total,
                                                      Redirects redirects) {
  ClientConfig config = base_config(kBlockingConnectTimeout, total, lookup.environment);
  if (redirects == Redirects::media) config.redirect_policy = media_redirect_policy();
  else config.max_redirects = kMaxFollowedRedirects;
  // When nothing resolves, config.proxy stays unset and the build goes on; only a proxy that is
  // present but malformed is an error.
  if (auto proxy = resolve_effective_proxy(lookup, explicit_proxy)) {
    if (!is_usable_proxy_address(proxy->url)) {
      const std::string text = "builder error: invalid proxy address";
      return core::fail(redirects == Redirects::media ? text : "代理配置无效：" + text);
    }
    config.proxy = proxy->url;
  }
  auto client = HttpClient::create(std::move(config));
  if (!client && redirects == Redirects::follow) return core::fail("初始化网络客户端失败：" + client.error());
  return client;
}

core::Result<SharedHttpClient> build_direct_blocking(Timeout total, const NetworkEnvironment& environment,
                                                     Redirects redirects) {
  ClientConfig config = base_config(kBlockingConnectTimeout, total, environment);
  if (redirects == Redirects::media) config.redirect_policy = media_redirect_policy();
  else config.max_redirects = kMaxFollowedRedirects;
  auto client = HttpClient::create(std::move(config));
  if (!client && redirects == Redirects::follow) return core::fail("初始化直连网络客户端失败：" + client.error());
  return client;
}

// Sets no proxy, so the cache can use the result as it stands for its direct client. A limit of 0
// stands for not following redirects.
ClientConfig async_config(Timeout total, bool follow_redirects, const NetworkEnvironment& environment) {
  ClientConfig config = base_config(kAsyncConnectTimeout, total, environment);
  config.max_redirects = follow_redirects ? kMaxFollowedRedirects : 0;
  return config;
}

// Writes eight bytes whatever the value, lowest first, so the field after it in a cache key starts
// at a fixed offset: 180000 (0x2BF20) becomes 20 BF 02 followed by five zero bytes.
void append_u64_le(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

core::Result<SharedHttpClient> build_blocking_client(const ProxyLookup& lookup,
                                                     std::optional<std::string_view> explicit_proxy, Timeout total) {
  return build_proxied_blocking(lookup, explicit_proxy, total, Redirects::follow);
}
core::Result<SharedHttpClient> build_blocking_client(const shell::AppHandle& app,
                                                     std::optional<std::string_view> explicit_proxy, Timeout total) {
  return build_blocking_client(proxy_lookup(app), explicit_proxy, total);
}

core::Result<SharedHttpClient> build_direct_http_client(Timeout total, const NetworkEnvironment& environment) {
  return build_direct_blocking(total, environment, Redirects::follow);
}

core::Result<SharedHttpClient> build_download_client(const ProxyLookup& lookup,
                                                     std::optional<std::string_view> explicit_proxy, Timeout total) {
  return build_proxied_blocking(lookup, explicit_proxy, total, Redirects::media);
}
core::Result<SharedHttpClient> build_download_client(const shell::AppHandle& app,
                                                     std::optional<std::string_view> explicit_proxy, Timeout total) {
  return build_download_client(proxy_lookup(app), explicit_proxy, total);
}

core::Result<SharedHttpClient> build_direct_download_client(Timeout total, const NetworkEnvironment& environment) {
  return build_direct_blocking(total, environment, Redirects::media);
}

core::Result<SharedAsyncClient> build_async_client(std::optional<std::string> proxy_url, Timeout total,
                                                   bool follow_redirects, const NetworkEnvironment& environment) {
  ClientConfig config = async_config(total, follow_redirects, environment);
  if (proxy_url) {
    if (!is_usable_proxy_address(*proxy_url)) return core::fail("代理配置无效：builder error: invalid proxy address");
    config.proxy = std::move(proxy_url);
    // The exception list matters only beside a proxy, so a client without one is built without it.
    config.no_proxy = no_proxy_value(environment.environment);
  }
  auto client = AsyncHttpClient::create(std::move(config));
  if (!client) return core::fail("初始化异步网络客户端失败：" + client.error());
  return client;
}

core::Result<AsyncClientPair> AsyncClientCache::get(const ProxyLookup& lookup, Timeout total, bool follow_redirects) {
  const auto proxy = resolve_effective_proxy(lookup);
  std::string key_bytes;
  append_u64_le(key_bytes, static_cast<std::uint64_t>(total.count()));
  key_bytes.push_back(follow_redirects ? '\x01' : '\x00');
  if (proxy) key_bytes += proxy->url;
  // The NUL marks where the proxy ends. Without it, proxy "ab" with exceptions "c" and proxy "a"
  // with exceptions "bc" would give the same bytes and share a client pair.
  key_bytes.push_back('\0');
  key_bytes += no_proxy_value(lookup.environment.environment);
  // Clients trusting other anchors are other clients.
  key_bytes.push_back('\0');
  if (lookup.environment.ca_file) key_bytes += lookup.environment.ca_file->string();
  const core::Sha256Digest key = core::sha256(core::byte_span(key_bytes));

  auto entries = entries_.lock();
  VELMORA_TRY(entries);
  // Read under the lock, so time spent waiting for another caller's build counts towards the age
  // of the entries.
  const auto now = clock_.now_monotonic();
  // Sweeping before the search means an expired pair is never returned. Age runs from creation and
  // a hit does not renew it: an entry made at 0 s is still served at 299 s and is gone at 300 s.
  std::erase_if(**entries, [&](const Entry& entry) { return now - entry.created >= kLifetime; });
  for (const auto& entry : **entries) {
    // The caller gets its own shared pointers, so clients it holds outlive the entry's expiry or
    // eviction.
    if (entry.key == key) return entry.pair;
  }

  AsyncClientPair pair;
  // A failed build returns before anything is stored or evicted, so the next call with the same
  // settings tries again.
  auto primary = build_async_client(proxy ? std::optional(proxy->url) : std::nullopt, total, follow_redirects,
                                    lookup.environment);
  VELMORA_TRY(primary);
  pair.primary = std::move(*primary);
  if (proxy) {
    // Built without build_async_client so that a failure names the direct client. It fails the
    // whole call, even though the primary client is ready.
    auto direct = AsyncHttpClient::create(async_config(total, follow_redirects, lookup.environment));
    if (!direct) return core::fail("初始化异步直连网络客户端失败：" + direct.error());
    pair.direct = std::move(*direct);
  }
  // Makes room by age of creation, not by last use: with 8 entries the earliest goes, leaving 7,
  // and the new one brings the count back to 8.
  if ((*entries)->size() >= kCapacity) {
    const auto oldest = std::min_element((*entries)->begin(), (*entries)->end(),
                                         [](const Entry& a, const Entry& b) { return a.created < b.created; });
    (*entries)->erase(oldest);
  }
  (*entries)->push_back(Entry{key, pair, now});
  return pair;
}

// Counts expired entries too until the next get sweeps them, and gives 0 when the lock cannot be
// had.
std::size_t AsyncClientCache::size() {
  auto entries = entries_.lock();
  return entries ? (*entries)->size() : 0;
}

core::Result<AsyncClientPair> shared_async_clients(const shell::AppHandle& app, Timeout total, bool follow_redirects) {
  // Made on first use; a caller that lost the race to manage it uses the winner's.
  if (!app.try_state<AsyncClientCache>()) (void)app.manage(std::make_unique<AsyncClientCache>(app.clock()));
  auto cache = app.state<AsyncClientCache>("shared_async_clients");
  VELMORA_TRY(cache);
  return cache->get().get(proxy_lookup(app), total, follow_redirects);
}

}  // namespace velmora::net
