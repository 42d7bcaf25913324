/*
 * Fetches public pages so that a connection goes only to addresses that were checked beforehand.
 * fetch_public_page resolves the host, checks the result against the guard's policy and this
 * machine's own addresses, and passes the approved list to send_pinned_get, which does no lookup
 * of its own. When the system resolver gives only benchmarking addresses, the public DNS is asked
 * and its answer goes through the same check. fetch_public_page_with_redirects repeats the whole
 * sequence for each hop, and the Wikimedia variant adds a fixed host as its scope.
 */
#include "web_search/public_fetch.hpp"

#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <variant>

#include "core/deadline.hpp"
#include "core/text.hpp"
#include "web/page_url.hpp"
#include "web_search/pinned_transfer.hpp"
#include "web_search/public_dns.hpp"
#include "web_search/response_checks.hpp"

namespace velmora::web_search {
namespace {

// Port and address are read from network byte order; the scope id of an IPv6 address is kept,
// since it is part of what identifies a link-local one. Families other than IPv4 and IPv6 give
// nothing, and both callers skip them.
std::optional<web::SocketAddress> from_sockaddr(const sockaddr* address) {
  web::SocketAddress target;
  if (address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    std::memcpy(target.address.bytes.data(), &in->sin_addr, 4);
    target.port = ntohs(in->sin_port);
    return target;
  }
  if (address->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    target.address.v6 = true;
    std::memcpy(target.address.bytes.data(), &in6->sin6_addr, 16);
    target.address.scope_id = in6->sin6_scope_id;
    target.port = ntohs(in6->sin6_port);
    return target;
  }
  return std::nullopt;
}

core::Result<std::vector<web::SocketAddress>> system_resolve(std::string_view name, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type getaddrinfo would list each address several times, once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string host(name);
  int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (rc != 0) return core::fail(::gai_strerror(rc));
  std::vector<web::SocketAddress> addresses;
  for (auto* entry = found; entry; entry = entry->ai_next)
    if (auto target = from_sockaddr(entry->ai_addr)) addresses.push_back(*target);
  ::freeaddrinfo(found);
  return addresses;
}

core::Result<std::vector<web::IpAddress>> system_own_addresses() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return core::fail(std::strerror(errno));
  std::vector<web::IpAddress> own;
  // An interface may have no address, so the pointer is tested first. Packet-level entries drop
  // out in from_sockaddr, which knows only the IP families.
  for (auto* entry = list; entry; entry = entry->ifa_next)
    if (entry->ifa_addr)
      if (auto target = from_sockaddr(entry->ifa_addr)) own.push_back(target->address);
  ::freeifaddrs(list);
  return own;
}

// Outcome of a lookup that must be repeated through the public DNS. It carries the machine's own
// addresses along, so the second check uses the same list without reading the interfaces again.
struct PublicDnsNeeded {
  std::vector<web::IpAddress> own;
};
using PinnedTarget = std::variant<std::vector<web::SocketAddress>, PublicDnsNeeded, std::string>;

// Ends in one of three ways: a vector of approved addresses, a PublicDnsNeeded, or a refusal text.
// The caller tells them apart by the type held in the variant.
PinnedTarget resolve_public_target(const PublicGuard& guard, const core::Url& url) {
  auto port = url.port_or_default();
  if (!port) return std::string("网页端口无效");
  std::vector<web::SocketAddress> addresses;
  switch (url.host_kind) {
    case core::UrlHostKind::domain: {
      std::string name = url.host;
      while (name.ends_with('.')) name.pop_back();
      // Exactly one trailing dot makes the name absolute, so the system resolver does not try it
      // with the local search domains appended.
      auto resolved = guard.resolve(name + ".", *port);
      if (!resolved) return "DNS 解析失败：" + resolved.error();
      addresses = std::move(*resolved);
      break;
    }
    case core::UrlHostKind::ipv4:
      addresses.push_back({web::IpAddress::v4(url.ipv4), *port});
      break;
    case core::UrlHostKind::ipv6:
      addresses.push_back({web::IpAddress::v6_from(url.ipv6), *port});
      break;
    default:
      return std::string("网页缺少主机");
  }
  auto own = guard.own_addresses();
  if (!own) return "无法核验本机网络地址：" + own.error();
  // The test for an empty list matters because all_of is true for no elements. A single address
  // outside the benchmarking range is enough to stay with the system's answer, which then faces
  // the normal check. Plain http and literal addresses never take the DNS detour.
  if (url.scheme == "https" && url.host_kind == core::UrlHostKind::domain && !addresses.empty() &&
      std::all_of(addresses.begin(), addresses.end(), [](const auto& a) { return is_benchmarking_address(a.address); }))
    return PublicDnsNeeded{std::move(*own)};
  auto checked = check_resolved_addresses(std::move(addresses), *own, guard.policy);
  if (!checked) return checked.error();
  return std::move(*checked);
}

std::chrono::milliseconds remaining_time(const PublicGuard& guard, Deadline deadline) {
  if (!deadline) return guard.request_timeout;
  // Rounded up and one more: a transfer cut by its time limit then ends at
  // or after the deadline, so the caller can tell a time-out by the clock.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(core::Deadline::at(*deadline).left_exact()) +
              std::chrono::milliseconds(1);
  // With 3200.4 ms left this gives 3202, unless the guard's request time-out is shorter. The lower
  // bound of 1 covers a deadline already passed. The guard's time-out must be at least 1 ms, since
  // clamp needs its bounds in order.
  return std::clamp(left, std::chrono::milliseconds(1), guard.request_timeout);
}

}  // namespace

// Built once on first use and shared by reference for the rest of the program; the language makes
// that first initialisation thread-safe.
const PublicGuard& strict_public_guard() {
  static const PublicGuard guard = [] {
    PublicGuard strict;
    strict.resolve = system_resolve;
    strict.own_addresses = system_own_addresses;
    strict.policy = web::is_public_ip_address;
    return strict;
  }();
  return guard;
}

core::Result<PublicResponse> fetch_public_page(const PublicGuard& guard, const core::Url& url,
                                               std::string_view accept, std::size_t body_limit, Deadline deadline) {
  auto target = resolve_public_target(guard, url);
  if (auto* refusal = std::get_if<std::string>(&target)) return core::fail(*refusal);
  std::vector<web::SocketAddress> approved;
  if (auto* dns = std::get_if<PublicDnsNeeded>(&target)) {
    if (url.host_kind != core::UrlHostKind::domain) return core::fail(std::string(web::kNonPublicTargetText));
    std::string name = url.host;
    while (name.ends_with('.')) name.pop_back();
    auto found = query_public_dns(guard, name);
    VELMORA_TRY(found);
    // The public DNS answer gets no special trust: it passes the same policy and own-address check
    // as a system lookup, and a refusal ends the fetch.
    auto checked = web::check_resolved_addresses(std::move(*found), dns->own, guard.policy);
    VELMORA_TRY(checked);
    approved = std::move(*checked);
  } else {
    approved = std::get<std::vector<web::SocketAddress>>(std::move(target));
  }
  if (!url.has_host()) return core::fail("网页缺少主机");
  PinnedGet request;
  request.url = url.href();
  // Host and port come from the original URL even though the connection goes to a checked address,
  // so the certificate and the Host header still follow the name.
  request.host = url.host;
  request.url_port = *url.port_or_default();
  request.addresses = std::move(approved);
  request.headers = {"User-Agent: " + std::string(kPageUserAgent), "Accept: " + std::string(accept),
                     "Accept-Encoding: identity"};
  request.ca_file = guard.ca_file;
  request.connect_timeout = guard.connect_timeout;
  // Computed only now, so the time already spent on resolving and on the public DNS is taken off
  // the transfer's share.
  request.total_timeout = remaining_time(guard, deadline);
  request.body_limit = body_limit;
  request.cancelled = guard.cancelled;
  auto response = send_pinned_get(request);
  if (!response) return core::fail(format_error_chain("网页 GET 失败", response.error().error, response.error().causes));
  // The transfer knows only text, so the parsed address is added here. Callers take it as the
  // final page address after redirects.
  response->url = url;
  return std::move(*response);
}

core::Result<PublicResponse> fetch_public_page_with_redirects(const PublicGuard& guard, std::string_view start,
                                                              std::string_view accept, const ScopeRule& scope,
                                                              std::size_t body_limit, Deadline deadline) {
  auto current = web::validate_public_page_url(start);
  VELMORA_TRY(current);
  for (int redirects = 0;; ++redirects) {
    // Asked before each hop, the first included, so an address out of scope is never contacted. An
    // empty rule allows everything.
    if (scope && !scope(*current)) return core::fail("目标地址超出搜索范围");
    auto response = fetch_public_page(guard, *current, accept, body_limit, deadline);
    VELMORA_TRY(response);
    long status = response->status;
    if (is_redirect_status(status)) {
      // Here the counter equals the redirects already followed, so a further redirect response at
      // the maximum is an error, while an ordinary page reached by the last allowed redirect is
      // still returned.
      if (redirects == kMaxPageRedirects) return core::fail("网页重定向超过 3 次");
      auto location = single_response_header(*response, "location");
      VELMORA_TRY(location);
      if (!*location) return core::fail("重定向缺少 Location");
      // The current address is the base for a relative Location, so it must be replaced only after
      // the new one has been validated.
      auto next = web::validate_public_page_url(**location, &*current);
      VELMORA_TRY(next);
      current = std::move(next);
      continue;
    }
    // Reached only by 3xx codes that are not followed. Every other status, 404 or 500 included, is
    // returned for the caller to judge.
    if (status >= 300 && status <= 399) return core::fail("拒绝 HTTP " + std::to_string(status) + " 重定向");
    if (status >= 100 && status <= 199)
      return core::fail("拒绝 HTTP " + std::to_string(status) + "，仅支持普通网页响应");
    return response;
  }
}

core::Result<PublicResponse> resolve_wikimedia_url(const PublicGuard& guard, const WikimediaHosts& hosts,
                                                   const core::Url& url, std::string_view accept,
                                                   std::size_t body_limit, Deadline deadline) {
  if (url.scheme != "https" || url.has_credentials() || url.port ||
      (url.host != hosts.upload && url.host != hosts.commons))
    return core::fail("无效的 Wikimedia 地址");
  std::string host = url.host;
  // Scope is the starting host alone, copied into the rule. A redirect from the upload host to the
  // commons host is therefore refused, although either may be the start.
  auto same_host = [host](const core::Url& next) { return next.has_host() && next.host == host; };
  return fetch_public_page_with_redirects(guard, url.href(), accept, same_host, body_limit, deadline);
}

}  // namespace velmora::web_search
