/*
 * Finds the machine's address in two steps: the kernel's routing table gives the name of the
 * default route's interface, then getifaddrs gives the addresses to match against that name.
 * Having no such route and having no IPv4 address on its interface end in the same error text.
 */
#include "net/local_address.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/os_error.hpp"

namespace velmora::net {
namespace {

// The interface of the route to 0.0.0.0/0; "" when there is none.
std::string default_route_interface() {
  std::ifstream routes("/proc/net/route");
  std::string line;
  std::getline(routes, line);  // the column titles
  while (std::getline(routes, line)) {
    std::istringstream fields(line);
    std::string name, destination, gateway, flags, refcnt, use, metric, mask;
    if (!(fields >> name >> destination >> gateway >> flags >> refcnt >> use >> metric >> mask)) continue;
    if (destination == "00000000" && mask == "00000000") return name;
  }
  return {};
}

}  // namespace

core::Result<std::string> default_route_ipv4_address() {
  const std::string interface = default_route_interface();
  if (interface.empty()) return core::fail(std::string(kNoLocalAddressText));
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return core::fail(platform::os_error_text(errno));
  // Frees the whole list on the early return inside the loop as well as at the end.
  std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owned(list, &::freeifaddrs);
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    // ifa_addr can be null for an interface without an address, so it is tested before its family
    // is read.
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || interface != entry->ifa_name) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) return std::string(text);
  }
  return core::fail(std::string(kNoLocalAddressText));
}

}  // namespace velmora::net
