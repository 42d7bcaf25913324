#pragma once
// What one request of the browser-extension bridge carries and what it is
// answered with: the message read strictly from the request's JSON body (its
// image-drag content included) and the reply of a status and a JSON body.
// The router and each route it hands a message to read and write these, so
// they stand below all of them; a reply's body is never the message echoed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/json/json.hpp"
#include "core/json/record_table.hpp"
#include "core/result.hpp"
#include "sources/installed_browsers.hpp"

namespace velmora::sources {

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

// The body as a message, or the JSON reader's text.
core::Result<BridgeMessage> decode_bridge_message(std::string_view body);

struct BridgeReply {
  std::uint16_t status = 200;
  core::Json body;
};
BridgeReply bridge_error(std::uint16_t status, std::string_view code);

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
