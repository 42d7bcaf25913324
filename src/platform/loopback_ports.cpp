#include "platform/loopback_ports.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstddef>
#include <optional>
#include <string>

namespace velmora::platform {
namespace {

// The port written right after a loopback host at `at` in `text` (":PORT"
// followed by the end or a character that cannot continue a port).
std::optional<std::uint16_t> port_after(std::string_view text, std::size_t at) {
  if (at >= text.size() || text[at] != ':') return std::nullopt;
  std::size_t end = at + 1;
  while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])) != 0) ++end;
  if (end == at + 1 || end - at - 1 > 5) return std::nullopt;
  unsigned port = 0;
  std::from_chars(text.data() + at + 1, text.data() + end, port);
  if (port == 0 || port > 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

// Whether `text` at `at` holds a host of the loopback (127.a.b.c, localhost,
// [::1]) that begins there; its end when it does.
std::optional<std::size_t> loopback_host_end(std::string_view text, std::size_t at) {
  // A host begins a value or follows "//", "@" or a list's separator.
  if (at > 0 && std::string_view("/@,; =").find(text[at - 1]) == std::string_view::npos) return std::nullopt;
  const std::string_view rest = text.substr(at);
  for (const std::string_view name : {std::string_view("localhost"), std::string_view("[::1]")}) {
    if (rest.size() >= name.size() && std::equal(name.begin(), name.end(), rest.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        })) {
      return at + name.size();
    }
  }
  if (!rest.starts_with("127.")) return std::nullopt;
  std::size_t end = at;
  int dots = 0;
  while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) != 0 || text[end] == '.')) {
    dots += text[end] == '.' ? 1 : 0;
    ++end;
  }
  if (dots != 3) return std::nullopt;
  sockaddr_in probe{};
  const std::string literal(text.substr(at, end - at));
  if (::inet_pton(AF_INET, literal.c_str(), &probe.sin_addr) != 1) return std::nullopt;
  return end;
}

}  // namespace

std::vector<std::uint16_t> loopback_ports_named(std::string_view text) {
  std::vector<std::uint16_t> ports;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto end = loopback_host_end(text, at);
    if (!end) continue;
    if (const auto port = port_after(text, *end)) ports.push_back(*port);
  }
  return ports;
}

}  // namespace velmora::platform
