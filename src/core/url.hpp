#pragma once
// The one URL parser of the application, following the WHATWG URL Standard
// (what browsers and Node's `URL` do): schemes and domain names lower-cased,
// international names in their ASCII form (UTS #46), IPv4 hosts in every
// numeric notation read as addresses, IPv6 hosts compressed, a port equal to
// the scheme's default dropped, dot segments removed, and each part
// percent-encoded with its own set. Relative references resolve against a
// base. Every guard that judges an address reads it through this parser, so
// that what is checked is what the network layer later connects to.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/url_host.hpp"

namespace velmora::core {

struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  UrlHostKind host_kind = UrlHostKind::none;
  // As serialised: a domain in ASCII lower case, dotted IPv4, "[...]" IPv6.
  std::string host;
  std::uint32_t ipv4 = 0;                 // when host_kind == ipv4
  std::array<std::uint16_t, 8> ipv6{};    // when host_kind == ipv6
  std::optional<std::uint16_t> port;      // never the scheme's default
  bool opaque_path = false;
  std::string path;                       // serialised, "/a/b" or the opaque text
  std::optional<std::string> query;       // without "?"
  std::optional<std::string> fragment;    // without "#"

  bool has_host() const { return host_kind != UrlHostKind::none; }
  bool is_special() const;
  bool has_credentials() const { return !username.empty() || !password.empty(); }
  // The explicit port, else the scheme's default; none for schemes without one.
  std::optional<std::uint16_t> port_or_default() const;
  // The host without IPv6 brackets (what a resolver or socket is given).
  std::string host_for_connect() const;
  std::string href() const;
};

// The default port of a special scheme ("http" 80, "https" 443, "ws" 80,
// "wss" 443, "ftp" 21), or none.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// Parses `input` alone or against `base`; fails with "invalid URL" when the
// standard's parser would return failure.
Result<Url> parse_url(std::string_view input, const Url* base = nullptr);

}  // namespace velmora::core
