#pragma once
// The host half of the URL parser (url.hpp): IPv4 in every notation the URL
// Standard reads, IPv6, international domain names through ICU's UTS #46, and
// opaque hosts of non-special schemes. It stands below the URL type: the
// parser of url.hpp hands a host here and keeps what comes back.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::core {

enum class UrlHostKind { none, domain, ipv4, ipv6, opaque, empty };

struct ParsedHost {
  UrlHostKind kind = UrlHostKind::none;
  std::string text;
  std::uint32_t ipv4 = 0;
  std::array<std::uint16_t, 8> ipv6{};
};

// The standard's host parser; none on failure.
std::optional<ParsedHost> parse_host(std::string_view input, bool special);

std::string serialize_ipv4(std::uint32_t address);

// The standard's IPv6 serialisation (compressed, lower-case hex, no brackets).
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& pieces);

}  // namespace velmora::core
