#pragma once
// The machine's own IPv4 address on the local network: the first address of
// the interface that carries the default route. A phone on the same network
// reaches the upload server there.
#include <functional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace velmora::net {

inline constexpr std::string_view kNoLocalAddressText =
    "The Local IP Address wasn't available in the network interfaces list/table";

// Reads the routing table (/proc/net/route) and the interface addresses.
core::Result<std::string> default_route_ipv4_address();

using LocalAddressSource = std::function<core::Result<std::string>()>;

}  // namespace velmora::net
