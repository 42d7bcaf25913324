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

namespace velmora::web_search {

// Resolves an absolute name (one trailing dot) for a port; the error text is
// the resolver's own.
using NameResolver = std::function<core::Result<std::vector<web::SocketAddress>>(std::string_view name, std::uint16_t port)>;
// Every unicast address of every interface of this machine.
using OwnAddressLister = std::function<core::Result<std::vector<web::IpAddress>>()>;

// The DNS-over-HTTPS resolver asked when the system resolver answers a name
// only with benchmarking-range addresses. Its host is pinned to `addresses`
// and never looked up.
struct PublicDnsEndpoint {
  std::string scheme = "https";
  std::string host = "cloudflare-dns.com";
  std::vector<web::SocketAddress> addresses = {{web::IpAddress::v4(0x01010101), 443}, {web::IpAddress::v4(0x01000001), 443}};
  std::chrono::milliseconds connect_timeout{2000};
  std::chrono::milliseconds request_timeout{3000};
};

struct PublicGuard {
  NameResolver resolve;
  OwnAddressLister own_addresses;
  web::AddressPolicy policy;
  std::optional<std::filesystem::path> ca_file;  // tests only
  PublicDnsEndpoint public_dns;
  std::chrono::milliseconds connect_timeout{7000};
  std::chrono::milliseconds request_timeout{20000};
  // Polled while a transfer runs; true stops it (a caller that went away).
  std::function<bool()> cancelled;
};

// getaddrinfo, getifaddrs and is_public_ip_address.
const PublicGuard& strict_public_guard();

inline constexpr std::string_view kPageUserAgent = "Velmora/10.1.8 (+https://velmora.app)";
inline constexpr int kMaxPageRedirects = 3;

// 301, 302, 303, 307 and 308: the statuses a fetch follows.
bool is_redirect_status(long status);

struct PublicResponse {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // as received
  core::Url url;  // the address that answered
  // The body as far as it was taken: at most the fetch's body limit plus one
  // byte (so a reader can tell "longer than the limit"), nothing for a
  // redirect status.
  std::string body;
  bool body_cut = false;              // the transfer stopped at the limit
  std::optional<std::string> body_error;  // the transfer broke off in the body
};

// Every header named `name` (ASCII case ignored), in order.
std::vector<std::string_view> header_values(const PublicResponse& response, std::string_view name);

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

struct LimitedBody {
  std::string bytes;
  bool truncated = false;  // the body went on beyond the limit
};

// At most `limit` bytes of the body, or "读取网页正文失败：{error}" when the
// transfer broke off before them.
core::Result<LimitedBody> read_limited_body(const PublicResponse& response, std::size_t limit);
// The same read under the name the reference-picture code knows it by.
inline core::Result<LimitedBody> send_public_request(const PublicResponse& response, std::size_t limit) {
  return read_limited_body(response, limit);
}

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

// "{message}：{error}" followed by ": {cause}" for each cause.
std::string format_error_chain(std::string_view message, std::string_view error,
                               const std::vector<std::string>& causes = {});

}  // namespace velmora::web_search
