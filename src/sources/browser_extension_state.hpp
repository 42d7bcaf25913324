#pragma once
// Application-wide state of the browser-extension manager: the pairing, the
// loopback bridge and the image the extension is dragging. Each part has its
// own lock; a holder that fails leaves its lock poisoned.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/poisoned_mutex.hpp"
#include "shell/bridge/local_server.hpp"
#include "sources/installed_browsers.hpp"

namespace velmora::sources {

// An extension that completed pairing. Keyed in PairingConfig by
// pairing_key(browser, extension id).
struct PairedExtension {
  Browser browser = Browser::Chrome;
  std::string extension_id;
  std::uint64_t paired_at = 0;  // Unix seconds
};

// The content of browser-extension.json: the shared secret, the paired
// extensions (in ascending byte order of their keys) and one interface flag.
struct PairingConfig {
  std::string extension_pairing_token;
  std::map<std::string, PairedExtension> paired_extensions;
  bool setup_prompt_dismissed = false;
};

// The states the status record reports per browser, in this order.
enum class ExtensionState {
  not_detected,
  browser_not_installed,
  extension_not_installed,
  installing,
  waiting_for_browser_confirmation,
  waiting_for_pairing,
  connected,
  temporarily_disconnected,
  outdated,
  error,
};

// The last proven report of a browser's extension.
struct ExtensionConnection {
  std::string extension_id;
  std::string extension_version;
  std::uint64_t last_seen = 0;  // Unix seconds
  bool outdated = false;
};

// A short-lived state set by the install and retry commands or by pairing;
// while unexpired it is also the browser's open pairing window.
struct PendingStatus {
  ExtensionState status = ExtensionState::waiting_for_pairing;
  std::optional<std::string> message;
  std::uint64_t expires_at = 0;  // Unix seconds; expired when not later than now
};

struct BridgeRuntime {
  std::optional<std::uint16_t> port;
  std::optional<std::string> last_error;
  std::optional<std::filesystem::path> prepared_extension_path;
  std::map<Browser, ExtensionConnection> connections;
  std::map<Browser, PendingStatus> pending;
};

// An image the extension is dragging over a page, announced over the bridge.
struct WebImageDrag {
  std::string drag_id;
  Browser browser = Browser::Chrome;
  std::string extension_id;
  std::string kind;
  std::optional<std::string> image_url;
  std::optional<std::string> data_url;
  std::optional<std::string> local_path;
  std::optional<std::string> page_url;
  std::optional<std::string> page_title;
  std::optional<std::string> image_title;
  std::optional<std::string> alt;
  std::optional<std::int64_t> width;
  std::optional<std::int64_t> height;
  std::string source_type;
  std::int64_t last_activity_ms = 0;  // Unix milliseconds of the last announcement
};

// A data URL arriving in chunks, one slot per announced chunk.
struct PendingChunkUpload {
  std::string drag_id;
  std::vector<std::optional<std::string>> chunks;
  std::uint64_t received_bytes = 0;
  std::int64_t last_activity_ms = 0;  // when its first chunk arrived
};

// The drag board: the current drag, drags already committed (id to the time of
// acceptance in whole Unix seconds) and chunked uploads still arriving.
struct ImageDragBoard {
  std::optional<WebImageDrag> current;
  std::map<std::string, std::uint64_t> committed;
  std::map<std::string, PendingChunkUpload> pending_uploads;
};

struct BrowserExtensionManager {
  // The running bridge; dropping it closes the listener and every connection.
  core::Poisonable<std::unique_ptr<shell::LocalServer>> bridge_server;
  core::Poisonable<std::optional<PairingConfig>> pairing;
  core::Poisonable<std::optional<std::filesystem::path>> pairing_file;
  core::Poisonable<BridgeRuntime> bridge_runtime;
  core::Poisonable<ImageDragBoard> drags;
};

struct BrowserExtensionManagerState {
  std::shared_ptr<BrowserExtensionManager> manager = std::make_shared<BrowserExtensionManager>();
};

// How long a drag or a chunked upload may stay silent before it is dropped,
// and how long a committed drag's id is remembered.
inline constexpr std::int64_t kStaleImageDragMs = 30'000;
inline constexpr std::uint64_t kCommittedDragMemorySeconds = 120;

// Drops the current drag and the pending uploads idle for longer than
// kStaleImageDragMs at `now_ms`, and committed ids older than
// kCommittedDragMemorySeconds. Called with the drag board's lock held.
void prune_stale_image_drags(ImageDragBoard& board, std::int64_t now_ms);

// The drag as the front end receives it, members in their fixed order.
core::Json web_image_drag_json(const WebImageDrag& drag);

// Whole seconds since the Unix epoch (0 before it) from milliseconds.
std::uint64_t unix_seconds(std::int64_t unix_millis);

}  // namespace velmora::sources
