#pragma once
// Application-wide state of the browser-extension manager: the pairing, the
// loopback bridge and the image the extension is dragging. Each part has its
// own lock; a holder that fails leaves its lock poisoned.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json/json.hpp"
#include "core/poisoned_mutex.hpp"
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

// The connections the bridge is serving, each on a thread of its own, so
// that stopping the bridge can wait until none is left.
class BridgeConnections {
 public:
  void opened();
  void closed();
  void wait_until_none();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t open_ = 0;
};

// The accept loop of the bridge; setting `stop` makes it close its listener
// and end. A record dropped while its loop still runs stops and joins it.
struct BridgeThread {
  BridgeThread(std::shared_ptr<std::atomic<bool>> stop_flag, std::thread accept_thread,
               std::shared_ptr<BridgeConnections> served)
      : stop(std::move(stop_flag)), thread(std::move(accept_thread)), connections(std::move(served)) {}
  BridgeThread(BridgeThread&&) noexcept = default;
  // Replace a record with reset()/emplace(), which stop its loop first.
  BridgeThread& operator=(BridgeThread&&) = delete;
  ~BridgeThread();

  std::shared_ptr<std::atomic<bool>> stop;
  std::thread thread;
  std::shared_ptr<BridgeConnections> connections;
};

struct BridgeRuntime {
  std::optional<std::uint16_t> port;
  std::optional<std::string> last_error;
};

// An image the extension is dragging over a page, announced over the bridge.
struct WebImageDrag {
  std::string drag_id;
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

struct PendingChunkUpload {
  std::int64_t last_activity_ms = 0;
};

// The drag board: the current drag, drags already committed (id to the time of
// acceptance in whole Unix seconds) and chunked uploads still arriving.
struct ImageDragBoard {
  std::optional<WebImageDrag> current;
  std::map<std::string, std::uint64_t> committed;
  std::map<std::string, PendingChunkUpload> pending_uploads;
};

struct BrowserExtensionManager {
  core::Poisonable<std::optional<BridgeThread>> bridge_thread;
  core::Poisonable<std::optional<PairingConfig>> pairing;
  core::Poisonable<std::optional<std::filesystem::path>> pairing_file;
  core::Poisonable<BridgeRuntime> bridge_runtime;
  core::Poisonable<ImageDragBoard> drags;
};

struct BrowserExtensionManagerState {
  std::shared_ptr<BrowserExtensionManager> manager = std::make_shared<BrowserExtensionManager>();
};

// How long a drag or a chunked upload may stay silent before it is dropped.
inline constexpr std::int64_t kStaleImageDragMs = 30'000;

// Drops the current drag and the pending uploads idle for longer than
// kStaleImageDragMs at `now_ms`. Called with the drag board's lock held.
void prune_stale_image_drags(ImageDragBoard& board, std::int64_t now_ms);

// The drag as the front end receives it, members in their fixed order.
core::Json web_image_drag_json(const WebImageDrag& drag);

}  // namespace velmora::sources
