#include "sources/bridge_listener.hpp"

#include <fcntl.h>

#include <cerrno>

#include "platform/os_error.hpp"

namespace velmora::sources {

core::Result<BoundListener> bind_extension_bridge_listener(std::uint16_t first, std::uint16_t last) {
  for (std::uint32_t port = first; port <= last; ++port) {
    // Address reuse lets a restart bind over its own closed connections in
    // TIME_WAIT; a port another listener holds still refuses the bind.
    auto socket = shell::listen_tcp("127.0.0.1", static_cast<std::uint16_t>(port), /*reuse_address=*/true,
                                    kBridgeListenBacklog);
    if (socket) return BoundListener{std::move(*socket), static_cast<std::uint16_t>(port)};
  }
  return core::fail(std::string(kBridgeBindFailedText));
}

core::Result<std::uint16_t> make_listener_non_blocking(int socket) {
  const int flags = ::fcntl(socket, F_GETFL);
  if (flags < 0 || ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0) return core::fail(platform::os_error_text(errno));
  return shell::bound_port(socket);
}

}  // namespace velmora::sources
