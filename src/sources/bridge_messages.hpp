#pragma once
// The messages of the browser-extension bridge: the JSON body of every
// request, its routes, the pairing exchange that hands an extension its
// credential, the proof of every later message with that credential, and the
// per-browser connection record that the status commands report.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "shell/app_handle.hpp"
#include "sources/bridge_records.hpp"
#include "sources/browser_extension_state.hpp"

namespace velmora::sources {

inline constexpr std::uint32_t kBridgeProtocolVersion = 2;
inline constexpr std::string_view kDesktopVersion = "10.1.8";
inline constexpr std::uint32_t kHeartbeatSeconds = 60;
inline constexpr std::size_t kLongestExtensionVersion = 64;
inline constexpr std::uint64_t kPairingWindowSeconds = 600;
inline constexpr std::string_view kStatusChangedEvent = "browser-extension-status-changed";

// The application's clock in whole Unix seconds.
std::uint64_t now_unix_seconds(const shell::AppHandle& app);

// Routes, type check, pairing or proof and version checks, then the route's
// work. Runs on a connection thread; takes the manager's locks one at a time.
BridgeReply handle_bridge_request(std::string_view path, const BridgeMessage& message,
                                  BrowserExtensionManager& manager, const shell::AppHandle& app);

// A pending entry for the browser that has not expired at `now`.
bool is_pairing_window_open(BrowserExtensionManager& manager, Browser browser, std::uint64_t now);

// Sets (replaces) the browser's pending state for kPairingWindowSeconds from
// `now`; does nothing when the runtime lock is poisoned.
void set_pending_status(BrowserExtensionManager& manager, Browser browser, ExtensionState status,
                        std::optional<std::string> message, std::uint64_t now);

}  // namespace velmora::sources
