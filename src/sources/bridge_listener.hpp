#pragma once
// The loopback listener of the browser-extension bridge: the first free port
// of its range on 127.0.0.1. The shared local server accepts on it, closes
// connections that do not come from a loopback address unread, and serves
// the others (see bridge_startup.hpp).
#include <cstdint>
#include <string_view>

#include "core/result.hpp"
#include "platform/unique_fd.hpp"
#include "shell/bridge/local_server.hpp"

namespace velmora::sources {

inline constexpr std::uint16_t kBridgeFirstPort = 43951;
inline constexpr std::uint16_t kBridgeLastPort = 43959;
inline constexpr std::string_view kBridgeBindFailedText = "无法在 127.0.0.1:43951-43959 启动浏览器扩展 bridge";
inline constexpr int kBridgeListenBacklog = 128;

struct BoundListener {
  platform::UniqueFd socket;
  std::uint16_t port = 0;
};

// A TCP listener on 127.0.0.1, on the first port of `first`..`last` that can
// be bound; kBridgeBindFailedText when none can.
core::Result<BoundListener> bind_extension_bridge_listener(std::uint16_t first = kBridgeFirstPort,
                                                           std::uint16_t last = kBridgeLastPort);

// Switches the listener to non-blocking mode and reads back its port.
core::Result<std::uint16_t> make_listener_non_blocking(int socket);

// An IPv4 address in 127.0.0.0/8, or the IPv6 address ::1.
using shell::is_loopback_peer;

}  // namespace velmora::sources
