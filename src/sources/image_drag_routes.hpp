#pragma once
// The bridge's three image-drag routes, reached after a message has been
// proven: chunks of a large data URL, the start of a drag (which becomes the
// one current drag) and its cancellation.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/app_handle.hpp"
#include "sources/bridge_records.hpp"
#include "sources/browser_extension_state.hpp"

namespace velmora::sources {

inline constexpr std::uint64_t kMaxChunksPerUpload = 64;
inline constexpr std::size_t kMaxChunkBytes = 409'600;
inline constexpr std::uint64_t kMaxImageUploadBytes = 16'777'216;

BridgeReply image_drag_chunk(const BridgeMessage& message, BrowserExtensionManager& manager,
                             const shell::AppHandle& app);
BridgeReply image_drag_started(const BridgeMessage& message, BrowserExtensionManager& manager,
                               const shell::AppHandle& app);
BridgeReply image_drag_cancelled(const BridgeMessage& message, BrowserExtensionManager& manager,
                                 const shell::AppHandle& app);

// At most 16 MiB, starting "data:image/" in any ASCII case, holding a ",".
bool is_image_data_url(std::string_view text);
bool is_known_image_source_type(std::string_view text);

}  // namespace velmora::sources
