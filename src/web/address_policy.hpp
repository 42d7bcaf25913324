#pragma once
// Which addresses count as the public internet. A web page fetched on an
// agent's behalf may come only from there: never from this machine, a
// private or shared network, or a range reserved for special use. The
// checks are pure; the resolver and the interface listing that feed them
// live in the fetcher (public_fetch.hpp).
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace velmora::web {

struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};  // IPv4 in the first four bytes
  std::uint32_t scope_id = 0;             // IPv6 only

  static IpAddress v4(std::uint32_t address);
  static IpAddress v6_from(const std::array<std::uint16_t, 8>& pieces, std::uint32_t scope = 0);
  std::uint32_t v4_value() const;
  std::string text() const;  // dotted IPv4, or the compressed IPv6 form
  bool operator==(const IpAddress&) const = default;
};

struct SocketAddress {
  IpAddress address;
  std::uint16_t port = 0;
  bool operator==(const SocketAddress&) const = default;
};

// Parses a dotted IPv4 or an IPv6 text (no brackets, no zone).
std::optional<IpAddress> parse_ip_address(std::string_view text);

inline constexpr std::string_view kNonPublicTargetText = "只允许公开网页；目标包含本机、内网或特殊用途地址";
inline constexpr std::string_view kNoAddressText = "DNS 未返回地址";

// The address rules of the shipped application: refuses this network,
// private, shared, loopback, link-local, documentation, benchmarking,
// multicast and reserved IPv4 ranges, and every IPv6 address outside global
// unicast or inside its special blocks.
bool is_public_ip_address(const IpAddress& address);

// A host name as the URL parser wrote it: at least two labels of letters,
// digits and inner hyphens, under 254 bytes, not under a special-use label.
bool is_public_host_name(std::string_view host);

// Which resolved addresses a fetch may connect to. The application ships
// is_public_ip_address; only test code builds another policy.
using AddressPolicy = std::function<bool(const IpAddress&)>;

// The resolved list unchanged, or the refusal: an empty list, an address the
// policy refuses, an IPv6 address with a zone, or one of the machine's own.
core::Result<std::vector<SocketAddress>> check_resolved_addresses(std::vector<SocketAddress> resolved,
                                                                  const std::vector<IpAddress>& own,
                                                                  const AddressPolicy& policy);

// 198.18.0.0/15: what a local proxy's fake-address DNS answers with.
bool is_benchmarking_address(const IpAddress& address);

}  // namespace velmora::web
