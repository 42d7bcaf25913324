/*
 * Judges whether addresses and host names belong to the public internet, by matching address bits
 * against prefix tables and names against label rules. Addresses are held as bytes in network
 * order, and the range tests, text form and comparisons work from those bytes. The check of a
 * resolved list runs the caller's policy on an address before the zone and own-address tests, and
 * one refused address refuses the whole list.
 */
#include "web/address_policy.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <optional>

#include "core/text.hpp"
#include "core/url.hpp"

namespace velmora::web {
namespace {

struct V4Range {
  std::uint32_t base;
  int bits;
};

// Octets must be at most 255; a larger one would spill into its neighbour.
constexpr std::uint32_t ip4(unsigned a, unsigned b, unsigned c, unsigned d) { return (a << 24) | (b << 16) | (c << 8) | d; }

constexpr V4Range kRefusedV4[] = {
    {ip4(0, 0, 0, 0), 8},       {ip4(10, 0, 0, 0), 8},      {ip4(100, 64, 0, 0), 10},   {ip4(127, 0, 0, 0), 8},
    {ip4(168, 63, 129, 16), 32}, {ip4(169, 254, 0, 0), 16}, {ip4(172, 16, 0, 0), 12},   {ip4(192, 0, 0, 0), 24},
    {ip4(192, 0, 2, 0), 24},    {ip4(192, 31, 196, 0), 24}, {ip4(192, 52, 193, 0), 24}, {ip4(192, 88, 99, 0), 24},
    {ip4(192, 168, 0, 0), 16},  {ip4(192, 175, 48, 0), 24}, {ip4(198, 18, 0, 0), 15},   {ip4(198, 51, 100, 0), 24},
    {ip4(203, 0, 113, 0), 24},  {ip4(224, 0, 0, 0), 3},
};

bool in_v4(std::uint32_t address, V4Range range) {
  std::uint32_t mask = range.bits == 0 ? 0 : ~std::uint32_t{0} << (32 - range.bits);
  return (address & mask) == (range.base & mask);
}

struct V6Range {
  std::array<std::uint8_t, 16> base;
  int bits;
};

// Compares whole bytes while at least eight bits remain, then masks the last partial one. For
// 3fff::/20 the third byte is masked with 0xF0, so 3fff:fff:: matches and 3fff:1000:: does not.
bool in_v6(const std::array<std::uint8_t, 16>& a, const std::array<std::uint8_t, 16>& base, int bits) {
  for (int i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
    std::uint8_t mask = bits >= 8 ? 0xFF : static_cast<std::uint8_t>(0xFF << (8 - bits));
    if ((a[static_cast<std::size_t>(i)] & mask) != (base[static_cast<std::size_t>(i)] & mask)) return false;
  }
  return true;
}

// Lists blocks inside 2000::/3 only, as is_public_ip_address turns away the rest beforehand. Base
// bytes not written out are zero.
constexpr V6Range kRefusedV6[] = {
    {{0x20, 0x01}, 23},
    {{0x20, 0x01, 0x0d, 0xb8}, 32},
    {{0x20, 0x02}, 16},
    {{0x26, 0x20, 0x00, 0x4f, 0x80, 0x00}, 48},
    {{0x3f, 0xfe}, 16},
    {{0x3f, 0xff}, 20},
};

constexpr std::string_view kSpecialUseLabels[] = {"lan",      "alt",       "corp",        "home",    "arpa",
                                                  "test",     "local",     "onion",       "invalid", "example",
                                                  "internal", "intranet",  "localhost",   "localdomain"};

bool is_v4_mapped(const IpAddress& ip) {
  return ip.v6 && std::all_of(ip.bytes.begin(), ip.bytes.begin() + 10, [](auto b) { return b == 0; }) &&
         ip.bytes[10] == 0xFF && ip.bytes[11] == 0xFF;
}

bool is_label_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

// The twelve unused bytes stay zero, which lets two IPv4 addresses be compared over the full
// array.
IpAddress IpAddress::v4(std::uint32_t address) {
  IpAddress ip;
  ip.bytes[0] = static_cast<std::uint8_t>(address >> 24);
  ip.bytes[1] = static_cast<std::uint8_t>(address >> 16);
  ip.bytes[2] = static_cast<std::uint8_t>(address >> 8);
  ip.bytes[3] = static_cast<std::uint8_t>(address);
  return ip;
}

IpAddress IpAddress::v6_from(const std::array<std::uint16_t, 8>& pieces, std::uint32_t scope) {
  IpAddress ip;
  ip.v6 = true;
  ip.scope_id = scope;
  for (std::size_t i = 0; i < 8; ++i) {
    ip.bytes[2 * i] = static_cast<std::uint8_t>(pieces[i] >> 8);
    ip.bytes[2 * i + 1] = static_cast<std::uint8_t>(pieces[i]);
  }
  return ip;
}

std::uint32_t IpAddress::v4_value() const {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
         bytes[3];
}

std::string IpAddress::text() const {
  // INET6_ADDRSTRLEN has room for either family, and the zeroed buffer reads as an empty string if
  // the conversion fails. The scope is not part of the text.
  char buffer[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), buffer, sizeof buffer);
  return buffer;
}

std::optional<IpAddress> parse_ip_address(std::string_view text) {
  // inet_pton needs a terminated string, which a string_view does not promise.
  std::string copy(text);
  IpAddress ip;
  if (::inet_pton(AF_INET, copy.c_str(), ip.bytes.data()) == 1) return ip;
  if (::inet_pton(AF_INET6, copy.c_str(), ip.bytes.data()) == 1) {
    ip.v6 = true;
    return ip;
  }
  return std::nullopt;
}

// IPv4-mapped IPv6 addresses begin with a zero byte, so they fail the global unicast test whatever
// IPv4 address they carry.
bool is_public_ip_address(const IpAddress& address) {
  if (!address.v6) {
    std::uint32_t value = address.v4_value();
    for (auto range : kRefusedV4)
      if (in_v4(value, range)) return false;
    return true;
  }
  // Global unicast only: 2000::/3.
  if ((address.bytes[0] & 0xE0) != 0x20) return false;
  for (const auto& range : kRefusedV6)
    if (in_v6(address.bytes, range.base, range.bits)) return false;
  // ISATAP interface identifiers embed an IPv4 address.
  const auto& b = address.bytes;
  // The two values allowed for b[8] differ in the universal/local bit, which either form of the
  // identifier may have.
  if ((b[8] == 0x00 || b[8] == 0x02) && b[9] == 0x00 && b[10] == 0x5e && b[11] == 0xfe) return false;
  return true;
}

bool is_public_host_name(std::string_view host) {
  // Drops the one dot that may mark the DNS root. A second trailing dot leaves an empty label,
  // which the loop refuses.
  if (host.ends_with('.')) host.remove_suffix(1);
  if (host.find('.') == std::string_view::npos || host.size() >= 254) return false;
  auto last = host.substr(host.rfind('.') + 1);
  for (auto label : kSpecialUseLabels)
    if (core::equals_ignore_ascii_case(last, label)) return false;
  std::size_t start = 0;
  // The bound includes host.size() so that a name ending in a dot gets one more round, with an
  // empty label to refuse.
  while (start <= host.size()) {
    auto dot = host.find('.', start);
    auto label = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
      if (!is_label_byte(c)) return false;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return true;
}

bool is_benchmarking_address(const IpAddress& address) {
  // A /15 leaves the lowest bit of the second octet free, hence both 18 and 19.
  return !address.v6 && address.bytes[0] == 198 && (address.bytes[1] == 18 || address.bytes[1] == 19);
}

// The policy must hold a callable, since calling an empty std::function throws. On success the
// list comes back in its original order.
core::Result<std::vector<SocketAddress>> check_resolved_addresses(std::vector<SocketAddress> resolved,
                                                                  const std::vector<IpAddress>& own,
                                                                  const AddressPolicy& policy) {
  if (resolved.empty()) return core::fail(std::string(kNoAddressText));
  auto refuse = [] { return core::fail(std::string(kNonPublicTargetText)); };
  for (const auto& target : resolved) {
    const auto& address = target.address;
    if (!policy(address)) return refuse();
    // A zone ties an address to one network interface of this machine, so it is refused even when
    // the policy accepts the address.
    if (address.v6 && address.scope_id != 0) return refuse();
    for (const auto& mine : own) {
      if (!address.v6) {
        if (!mine.v6 && mine.bytes == address.bytes) return refuse();
        // An own IPv6 address written in IPv4-mapped form (::ffff:a.b.c.d).
        if (is_v4_mapped(mine) && std::equal(mine.bytes.begin() + 12, mine.bytes.end(), address.bytes.begin()))
          return refuse();
      } else if (mine.v6 && mine.bytes == address.bytes && !is_v4_mapped(mine)) {
        return refuse();
      }
    }
  }
  return resolved;
}

}  // namespace velmora::web
