#include "sources/bridge_listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <thread>

#include "platform/os_error.hpp"

namespace velmora::sources {

void start_detached_thread(std::function<void()> work) { std::thread(std::move(work)).detach(); }

core::Result<BoundListener> bind_extension_bridge_listener(std::uint16_t first, std::uint16_t last) {
  for (std::uint32_t port = first; port <= last; ++port) {
    platform::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket) continue;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) continue;
    if (::listen(socket.get(), kBridgeListenBacklog) != 0) continue;
    return BoundListener{std::move(socket), static_cast<std::uint16_t>(port)};
  }
  return core::fail(std::string(kBridgeBindFailedText));
}

core::Result<std::uint16_t> make_listener_non_blocking(int socket) {
  const int flags = ::fcntl(socket, F_GETFL);
  if (flags < 0 || ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0) return core::fail(platform::os_error_text(errno));
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return core::fail(platform::os_error_text(errno));
  }
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return core::fail(platform::os_error_text(EAFNOSUPPORT));
}

bool is_loopback_peer(const sockaddr_storage& peer) {
  if (peer.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(peer);
    return (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
  }
  if (peer.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(peer);
    return IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr);
  }
  return false;
}

void run_bridge_accept_loop(platform::UniqueFd listener, std::uint16_t port, std::weak_ptr<BrowserExtensionManager> manager,
                            shell::AppHandle app, std::shared_ptr<std::atomic<bool>> stop,
                            std::shared_ptr<BridgeConnections> connections, BridgeConnectionHandler handler,
                            ThreadStarter start_thread) {
  while (!stop->load()) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    platform::UniqueFd connection(::accept4(listener.get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC));
    if (!connection) {
      const int error = errno;
      if (error == EAGAIN || error == EWOULDBLOCK) {
        // Waits for the next connection, or the idle pause, whichever comes first.
        pollfd ready{listener.get(), POLLIN, 0};
        (void)::poll(&ready, 1, static_cast<int>(kBridgeIdlePause.count()));
      } else {
        std::this_thread::sleep_for(kBridgeErrorPause);
      }
      continue;
    }
    if (!is_loopback_peer(peer)) continue;  // closed unread
    auto state = manager.lock();
    if (!state) continue;
    connections->opened();
    auto fd = std::make_shared<platform::UniqueFd>(std::move(connection));
    try {
      start_thread([app, state, port, connections, handler, fd] {
        struct Closed {
          BridgeConnections& connections;
          ~Closed() { connections.closed(); }
        } closed{*connections};
        handler(app, state, std::move(*fd), port);
      });
    } catch (const std::system_error& error) {
      // Out of threads for now: this connection is closed unanswered and the
      // loop goes on serving later ones.
      connections->closed();
      fd.reset();
      std::cerr << "browser extension bridge: connection dropped: " << error.what() << "\n";
    }
  }
}

}  // namespace velmora::sources
