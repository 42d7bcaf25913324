#pragma once
// One connection of the browser-extension bridge, from its first byte to its
// close: one request read with size and time limits, the host, origin and
// extension-id checks, the message handed to the routes, one answer with the
// CORS headers the extension's page needs once the origin is known.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/json/json.hpp"
#include "platform/durable_files.hpp"
#include "shell/app_handle.hpp"
#include "sources/browser_extension_state.hpp"

namespace velmora::sources {

inline constexpr std::chrono::milliseconds kBridgeSocketTimeout{4000};
inline constexpr std::size_t kBridgeReadUnit = 4096;

// The whole answer: head (with the CORS block when `origin` is given) and,
// except for 204, the body as compact JSON with keys in ascending order.
std::string bridge_response_text(std::uint16_t status, const std::optional<std::string>& origin,
                                 const core::Json& body);

void serve_bridge_connection(shell::AppHandle app, std::shared_ptr<BrowserExtensionManager> manager,
                             platform::UniqueFd connection, std::uint16_t port);

}  // namespace velmora::sources
