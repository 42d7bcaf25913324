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
#include "core/json/record_table.hpp"
#include "core/result.hpp"
#include "shell/app_handle.hpp"
#include "sources/browser_extension_state.hpp"

namespace velmora::sources {

inline constexpr std::uint32_t kBridgeProtocolVersion = 2;
inline constexpr std::string_view kDesktopVersion = "10.1.8";
inline constexpr std::uint32_t kHeartbeatSeconds = 60;
inline constexpr std::size_t kLongestExtensionVersion = 64;
inline constexpr std::uint64_t kPairingWindowSeconds = 600;
inline constexpr std::string_view kStatusChangedEvent = "browser-extension-status-changed";

// The image-drag content of a message; every member may be absent.
struct ImageDragMessage {
  std::optional<std::string> drag_id;
  std::optional<std::string> kind;
  std::optional<std::string> image_url;
  std::optional<std::string> data_url;
  std::optional<std::string> page_url;
  std::optional<std::string> page_title;
  std::optional<std::string> image_title;
  std::optional<std::string> alt;
  std::optional<std::string> upload_id;
  std::optional<std::uint64_t> chunk_index;
  std::optional<std::uint64_t> total_chunks;
  std::optional<std::string> data_chunk;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::string> source_type;
};

struct BridgeMessage {
  std::string type;
  std::string extension_id;
  Browser browser = Browser::Chrome;
  std::string extension_version;
  std::uint32_t protocol_version = 0;
  std::optional<std::string> credential;
  std::optional<ImageDragMessage> payload;
};

// The application's clock in whole Unix seconds.
std::uint64_t now_unix_seconds(const shell::AppHandle& app);

// The body as a message, or the JSON reader's text.
core::Result<BridgeMessage> decode_bridge_message(std::string_view body);

struct BridgeReply {
  std::uint16_t status = 200;
  core::Json body;
};
BridgeReply bridge_error(std::uint16_t status, std::string_view code);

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

template <>
struct velmora::core::JsonRecord<velmora::sources::ImageDragMessage> {
  using T = velmora::sources::ImageDragMessage;
  static constexpr std::string_view name = "ImageDragMessage";
  static constexpr auto fields = std::tuple{
      core::field("dragId", &T::drag_id),         core::field("kind", &T::kind),
      core::field("imageUrl", &T::image_url),     core::field("dataUrl", &T::data_url),
      core::field("pageUrl", &T::page_url),       core::field("pageTitle", &T::page_title),
      core::field("imageTitle", &T::image_title), core::field("alt", &T::alt),
      core::field("uploadId", &T::upload_id),     core::field("chunkIndex", &T::chunk_index),
      core::field("totalChunks", &T::total_chunks), core::field("dataChunk", &T::data_chunk),
      core::field("width", &T::width),            core::field("height", &T::height),
      core::field("sourceType", &T::source_type)};
};

template <>
struct velmora::core::JsonRecord<velmora::sources::BridgeMessage> {
  using T = velmora::sources::BridgeMessage;
  static constexpr std::string_view name = "BridgeMessage";
  static constexpr auto fields = std::tuple{
      core::field("type", &T::type),
      core::field("extensionId", &T::extension_id),
      core::field("browser", &T::browser),
      core::field("extensionVersion", &T::extension_version),
      core::field("protocolVersion", &T::protocol_version),
      core::field("credential", &T::credential),
      core::field("payload", &T::payload)};
};
