#pragma once
// Guards for tests. The loopback policy admits 127.0.0.1 beside the public
// addresses: it exists here, in test code, and nowhere in the application.
// Names resolve through a table (name -> address and port), never through
// the system resolver.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "web_search/public_fetch.hpp"

namespace velmora::web_search::test {

using NameTable = std::map<std::string, std::vector<web::SocketAddress>>;

inline web::SocketAddress loopback(std::uint16_t port) { return {web::IpAddress::v4(0x7F000001), port}; }

// Resolves from `names` (without trailing dot); lists no own addresses
// unless given; admits loopback and every public address.
inline PublicGuard loopback_guard(NameTable names, std::vector<web::IpAddress> own = {}) {
  PublicGuard guard;
  guard.resolve = [names = std::move(names)](std::string_view name,
                                             std::uint16_t) -> core::Result<std::vector<web::SocketAddress>> {
    std::string bare(name);
    while (bare.ends_with('.')) bare.pop_back();
    auto found = names.find(bare);
    if (found == names.end()) return core::fail("unknown test name " + bare);
    return found->second;
  };
  guard.own_addresses = [own = std::move(own)]() -> core::Result<std::vector<web::IpAddress>> { return own; };
  guard.policy = [](const web::IpAddress& address) {
    return (!address.v6 && address.v4_value() == 0x7F000001) || is_public_ip_address(address);
  };
  return guard;
}

// The same table with the shipped policy: what the application would do
// with names that resolve to these addresses.
inline PublicGuard strict_guard_with(NameTable names) {
  auto guard = loopback_guard(std::move(names));
  guard.policy = web::is_public_ip_address;
  return guard;
}

}  // namespace velmora::web_search::test
