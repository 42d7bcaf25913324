#pragma once
// What a guarded fetch reads from the world, held in one value: the
// resolver, this machine's own addresses, the address policy, the trust
// store, the public DNS endpoint and the time limits. The fetcher and the
// DNS fallback it asks both take their checks from it, so the two can never
// judge an address by different rules. The application uses
// strict_public_guard() (public_fetch.hpp); tests build their own.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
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

}  // namespace velmora::web_search
