#pragma once
// The loopback listener of the browser-extension bridge and its accept loop.
// The loop polls a non-blocking listener (idle rounds every 80 ms, 160 ms
// after an error), closes connections that do not come from a loopback
// address, and serves every other on a thread of its own; when no thread can
// be made, that connection is closed and the loop goes on.
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "core/result.hpp"
#include "platform/durable_files.hpp"
#include "shell/app_handle.hpp"
#include "sources/browser_extension_state.hpp"

namespace velmora::sources {

inline constexpr std::uint16_t kBridgeFirstPort = 43951;
inline constexpr std::uint16_t kBridgeLastPort = 43959;
inline constexpr std::string_view kBridgeBindFailedText = "无法在 127.0.0.1:43951-43959 启动浏览器扩展 bridge";
inline constexpr int kBridgeListenBacklog = 128;
inline constexpr std::chrono::milliseconds kBridgeIdlePause{80};
inline constexpr std::chrono::milliseconds kBridgeErrorPause{160};

// Serves one accepted connection (reads one request, answers, closes).
using BridgeConnectionHandler = std::function<void(shell::AppHandle app, std::shared_ptr<BrowserExtensionManager> manager,
                                                   platform::UniqueFd connection, std::uint16_t port)>;

// Runs `work` on a new detached thread; throws std::system_error when no
// thread can be made (tests give one that fails on demand).
using ThreadStarter = std::function<void(std::function<void()> work)>;
void start_detached_thread(std::function<void()> work);

struct BoundListener {
  platform::UniqueFd socket;
  std::uint16_t port = 0;
};

// A TCP listener on 127.0.0.1, on the first port of `first`..`last` that can
// be bound; kBridgeBindFailedText when none can. Blocking; see
// make_listener_non_blocking.
core::Result<BoundListener> bind_extension_bridge_listener(std::uint16_t first = kBridgeFirstPort,
                                                           std::uint16_t last = kBridgeLastPort);

// Switches the listener to non-blocking mode and reads back its port.
core::Result<std::uint16_t> make_listener_non_blocking(int socket);

// An IPv4 address in 127.0.0.0/8, or the IPv6 address ::1.
bool is_loopback_peer(const sockaddr_storage& peer);

// The body of the thread "browser-extension-bridge". Ends, closing the
// listener, within one round after `stop` is set. `manager` is held weakly:
// the loop never keeps the state alive. Each served connection is counted in
// `connections` while its thread runs.
void run_bridge_accept_loop(platform::UniqueFd listener, std::uint16_t port, std::weak_ptr<BrowserExtensionManager> manager,
                            shell::AppHandle app, std::shared_ptr<std::atomic<bool>> stop,
                            std::shared_ptr<BridgeConnections> connections, BridgeConnectionHandler handler,
                            ThreadStarter start_thread = start_detached_thread);

}  // namespace velmora::sources
