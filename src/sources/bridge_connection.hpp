#pragma once
// One connection of the browser-extension bridge, from its first byte to its
// answer: one request read with size and time limits, the host, origin and
// extension-id checks, the message handed to the routes, one answer with the
// CORS headers the extension's page needs once the origin is known. The
// shared local server (shell/bridge/local_server.hpp) carries the bytes.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/json/json.hpp"
#include "shell/app_handle.hpp"
#include "shell/bridge/local_server.hpp"
#include "sources/browser_extension_state.hpp"

namespace velmora::sources {

// How long one read may wait for a byte; a peer silent for longer gets the
// receive time-out's answer.
inline constexpr std::chrono::milliseconds kBridgeSocketTimeout{4000};
// The whole request (head and body) must be in within this long of the
// accept: a peer sending a byte now and then is answered as a silent one.
inline constexpr std::chrono::milliseconds kBridgeRequestDeadline{8000};
// Connections served at once; a further one closes the oldest unanswered.
inline constexpr std::size_t kBridgeMaxConnections = 32;
inline constexpr std::size_t kBridgeReadUnit = 4096;

// The whole answer: head (with the CORS block when `origin` is given) and,
// except for 204, the body as compact JSON with keys in ascending order.
std::string bridge_response_text(std::uint16_t status, const std::optional<std::string>& origin,
                                 const core::Json& body);

// The exchange of one accepted connection on the bridge bound to `port`.
std::unique_ptr<shell::LocalExchange> serve_bridge_connection(shell::AppHandle app,
                                                              std::shared_ptr<BrowserExtensionManager> manager,
                                                              std::uint16_t port);

}  // namespace velmora::sources
