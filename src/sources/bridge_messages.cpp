/*
 * Answers one decoded bridge message: the path picks a row of the route table, the message's type
 * must agree with that row, and then pairing goes its own way while the other routes must first
 * prove their credential. Pairing hands out a credential computed from the stored token, the
 * browser and the extension id; later messages are proven by computing it again and comparing.
 * Connection threads share the manager's state, so each part of it is read or changed under its
 * own lock. A report from an extension updates the connection record and ends the browser's
 * pending entry.
 */
#include "sources/bridge_messages.hpp"

#include <array>
#include <iostream>

#include "core/clock.hpp"
#include "core/hex.hpp"
#include "core/json/decode.hpp"
#include "sources/bridge_values.hpp"
#include "sources/image_drag_routes.hpp"
#include "sources/pairing_store.hpp"

namespace velmora::sources {
namespace {

constexpr std::string_view kPairingGrantedMessage = "扩展已授权，正在建立连接";

enum class Route { pair, hello, heartbeat, drag_started, drag_chunk, drag_cancelled };

struct RouteInfo {
  std::string_view path;
  std::string_view type;
  Route route;
};

// Each row ties a path to the one message type accepted on it, so a heartbeat body sent to
// /v1/hello is refused with 400.
constexpr std::array<RouteInfo, 6> kRoutes = {{
    {"/v1/pair", "pair_request", Route::pair},
    {"/v1/hello", "extension_hello", Route::hello},
    {"/v1/heartbeat", "heartbeat", Route::heartbeat},
    {"/v1/image-drag-started", "image_drag_started", Route::drag_started},
    {"/v1/image-drag-chunk", "image_drag_chunk", Route::drag_chunk},
    {"/v1/image-drag-cancelled", "image_drag_cancelled", Route::drag_cancelled},
}};

// Serves both a differing protocol version and an outdated extension version. The body is
// {"error": "extension_outdated", "protocolVersion": 2}, which gives the sender the version
// expected here.
BridgeReply outdated_reply() {
  BridgeReply reply = bridge_error(426, "extension_outdated");
  reply.body["protocolVersion"] = kBridgeProtocolVersion;
  return reply;
}

BridgeReply welcome_reply() {
  return {200, core::Json{{"ok", true},
                          {"desktopVersion", kDesktopVersion},
                          {"protocolVersion", kBridgeProtocolVersion},
                          {"heartbeatSeconds", kHeartbeatSeconds}}};
}

// Records that the browser's extension reported itself, closes its pairing
// window and tells the front end.
void record_extension_report(BrowserExtensionManager& manager, const shell::AppHandle& app,
                             const BridgeMessage& message, bool outdated) {
  // The lock ends with this if statement, before the event goes out, so the front end can ask for
  // the status in response without meeting a held lock. When the lock is poisoned nothing is
  // recorded, but the event is still sent.
  if (auto runtime = manager.bridge_runtime.lock()) {
    (*runtime)->connections[message.browser] =
        ExtensionConnection{message.extension_id, message.extension_version, now_unix_seconds(app), outdated};
    (*runtime)->pending.erase(message.browser);
  }
  (void)app.emit(kStatusChangedEvent, nullptr);
}

// Compares every byte, whatever the first difference: how long it takes
// tells nothing about the expected credential.
bool equal_in_constant_time(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  // The early return gives away only the length; the loop below has no exit of its own.
  if (a.size() != b.size()) return false;
  std::uint8_t difference = 0;
  // Differing bits collect in the accumulator and are never cleared: 0x0f against 0x0e leaves
  // 0x01, and later equal bytes cannot bring it back to zero.
  for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<std::uint8_t>(a[i] ^ b[i]);
  return difference == 0;
}

// Proof needs two things: the browser and extension id pair is in the stored list, and the
// credential equals the MAC computed now from the token. Dropping an entry from that list
// therefore revokes an extension even though its credential would still compute. A poisoned lock
// or a configuration not yet loaded counts as not proven.
bool is_proven(BrowserExtensionManager& manager, const BridgeMessage& message) {
  auto pairing = manager.pairing.lock();
  if (!pairing || !**pairing) return false;
  const PairingConfig& config = ***pairing;
  if (!config.paired_extensions.contains(pairing_key(message.browser, message.extension_id))) return false;
  const auto expected = pairing_mac(config.extension_pairing_token, message.browser, message.extension_id);
  if (!expected) return false;
  // An absent credential is treated as an empty string, which cannot yield the 32 bytes required
  // below.
  const auto given = core::from_hex(message.credential.value_or(""));
  return given && given->size() == 32 && equal_in_constant_time(*given, *expected);
}

// Grants a credential in a fixed order: protocol version, open window, file path, then the
// computation and the write. The credential is sent only after the pairing has been written to the
// file, so a failed write answers 500 without it.
BridgeReply pair(BrowserExtensionManager& manager, const shell::AppHandle& app, const BridgeMessage& message) {
  if (message.protocol_version != kBridgeProtocolVersion) {
    record_extension_report(manager, app, message, true);
    return outdated_reply();
  }
  // The window is the browser's pending entry, so an extension cannot pair unless such an entry
  // was set and is still running.
  if (!is_pairing_window_open(manager, message.browser, now_unix_seconds(app))) {
    return bridge_error(403, "pairing_not_active");
  }
  std::optional<std::filesystem::path> path;
  // The path is copied out so that this lock is released before the pairing lock is taken; the two
  // are not held together.
  if (auto snapshot = manager.pairing_file.lock()) path = **snapshot;
  if (!path) return bridge_error(500, "pairing_config_unavailable");

  std::string credential;
  {
    // Held until the file is written, so two connections pairing at once cannot interleave their
    // changes to the configuration or their writes.
    auto pairing = manager.pairing.lock();
    if (!pairing || !**pairing) return bridge_error(500, "pairing_config_unavailable");
    PairingConfig& config = ***pairing;
    auto computed = pairing_credential(config.extension_pairing_token, message.browser, message.extension_id);
    if (!computed) {
      // The decoder's text would quote the secret: it stays out of the answer
      // and out of the log.
      std::cerr << "browser extension pairing failed: the pairing token in " << kPairingFileName
                << " is not hexadecimal\n";
      return bridge_error(500, "pairing_token_invalid");
    }
    credential = std::move(*computed);
    record_paired_extension(config, message.browser, message.extension_id, now_unix_seconds(app));
    if (auto written = write_pairing_config(config, *path, app.random()); !written) {
      return bridge_error(500, written.error());
    }
  }
  // Runs after the pairing lock is released, because it takes the runtime lock. It replaces the
  // pending entry and so starts a fresh 600 seconds, in which the extension can send the first
  // proven message that removes the entry.
  set_pending_status(manager, message.browser, ExtensionState::waiting_for_pairing,
                     std::string(kPairingGrantedMessage), now_unix_seconds(app));
  return {200, core::Json{{"credential", credential},
                          {"desktopVersion", kDesktopVersion},
                          {"protocolVersion", kBridgeProtocolVersion},
                          {"heartbeatSeconds", kHeartbeatSeconds}}};
}

}  // namespace

std::uint64_t now_unix_seconds(const shell::AppHandle& app) { return unix_seconds(app.clock().now_unix_millis()); }

// The end is exclusive: an entry set at 1000 expires at 1600, so it is open at 1599 and closed at
// 1600. A poisoned lock counts as closed.
bool is_pairing_window_open(BrowserExtensionManager& manager, Browser browser, std::uint64_t now) {
  auto runtime = manager.bridge_runtime.lock();
  if (!runtime) return false;
  const auto found = (*runtime)->pending.find(browser);
  return found != (*runtime)->pending.end() && found->second.expires_at > now;
}

void set_pending_status(BrowserExtensionManager& manager, Browser browser, ExtensionState status,
                        std::optional<std::string> message, std::uint64_t now) {
  auto runtime = manager.bridge_runtime.lock();
  if (!runtime) return;
  (*runtime)->pending[browser] = PendingStatus{status, std::move(message), now + kPairingWindowSeconds};
}

BridgeReply handle_bridge_request(std::string_view path, const BridgeMessage& message,
                                  BrowserExtensionManager& manager, const shell::AppHandle& app) {
  // The whole path is compared as received, so "/v1/hello?x=1" matches no row and gets 404.
  const auto route = std::ranges::find(kRoutes, path, &RouteInfo::path);
  if (route == kRoutes.end()) return bridge_error(404, "unknown_endpoint");
  if (message.type != route->type) return bridge_error(400, "message_type_mismatch");
  // Checked before any route can store the version in the connection record; 64 bytes pass, 65 do
  // not.
  if (message.extension_version.size() > kLongestExtensionVersion) {
    return bridge_error(400, "invalid_extension_version");
  }
  // Pairing must branch off before the proof, since an extension asking to pair has no credential
  // yet.
  if (route->route == Route::pair) return pair(manager, app, message);

  // Stands before anything below that records a report, so an unproven sender cannot change the
  // connection record or close a pairing window.
  if (!is_proven(manager, message)) return bridge_error(401, "invalid_pairing_credential");
  if (message.protocol_version != kBridgeProtocolVersion) {
    if (route->route != Route::drag_chunk) record_extension_report(manager, app, message, true);
    return outdated_reply();
  }
  const bool outdated = extension_version_is_outdated(message.extension_version);
  if (route->route == Route::drag_chunk) {
    // Chunks neither refresh the connection record nor announce anything.
    if (outdated) return outdated_reply();
    return image_drag_chunk(message, manager, app);
  }
  // Recorded before the outdated answer so that the status can show an extension that is connected
  // but too old.
  record_extension_report(manager, app, message, outdated);
  if (outdated) return outdated_reply();
  switch (route->route) {
    case Route::drag_started:
      return image_drag_started(message, manager, app);
    case Route::drag_cancelled:
      return image_drag_cancelled(message, manager, app);
    // Hello and heartbeat end here; pairing and chunks have already returned above.
    default:
      return welcome_reply();
  }
}

}  // namespace velmora::sources
