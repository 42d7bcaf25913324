#include "chat/web_address.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace velmora::chat {

namespace {

// Characters no host may hold besides controls and space (a "%" may, as
// the start of an escape).
constexpr std::string_view kForbiddenHostChars = "#/:<>?@[\\]^|";

bool valid_port(std::string_view port) {
  if (port.empty()) return true;  // "host:" means the default port
  if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  const auto digits = port.substr(std::min(port.find_first_not_of('0'), port.size()));
  return digits.size() < 5 || (digits.size() == 5 && digits <= "65535");
}

bool valid_host(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return false;
    const auto inside = host.substr(1, host.size() - 2);
    return std::all_of(inside.begin(), inside.end(), [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
    });
  }
  return std::none_of(host.begin(), host.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7F || kForbiddenHostChars.find(c) != std::string_view::npos;
  });
}

}  // namespace

bool is_credential_free_web_address(std::string_view text) {
  std::string_view rest;
  if (core::starts_with_ignore_ascii_case(text, "http:")) {
    rest = text.substr(5);
  } else if (core::starts_with_ignore_ascii_case(text, "https:")) {
    rest = text.substr(6);
  } else {
    return false;
  }
  rest.remove_prefix(std::min(rest.find_first_not_of("/\\"), rest.size()));
  const auto authority = rest.substr(0, std::min(rest.find_first_of("/\\?#"), rest.size()));
  auto host_port = authority;
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    // "@" alone (empty user and password) carries no credentials.
    if (at > 0 && authority.substr(0, at) != ":") return false;
    host_port = authority.substr(at + 1);
  }
  // The port follows the last ":" outside an IPv6 literal.
  const auto bracket = host_port.rfind(']');
  const auto colon = host_port.rfind(':');
  std::string_view host = host_port;
  std::string_view port;
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    host = host_port.substr(0, colon);
    port = host_port.substr(colon + 1);
  }
  return valid_host(host) && valid_port(port);
}

}  // namespace velmora::chat
