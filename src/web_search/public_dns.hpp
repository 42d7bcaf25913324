#pragma once
// The DNS-over-HTTPS fallback: when the system resolver answers a name only
// with benchmarking-range addresses (a local proxy's fake DNS), the fetcher
// asks the public resolver of the guard for the name's IPv4 addresses. The
// resolver's own host is pinned, never looked up. The addresses returned are
// checked by the caller like any others.
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "web/address_policy.hpp"
#include "web_search/public_guard.hpp"

namespace velmora::web_search {

// IPv4 addresses on port 443, in answer order (possibly none), or the
// refusal text. `name` carries no trailing dot.
core::Result<std::vector<web::SocketAddress>> query_public_dns(const PublicGuard& guard, std::string_view name);

// The A records of a resolver answer for `name`, or the refusal text;
// split out so the answer rules are tested without a network.
core::Result<std::vector<web::SocketAddress>> read_public_dns_answer(std::string_view body, std::string_view name);

}  // namespace velmora::web_search
