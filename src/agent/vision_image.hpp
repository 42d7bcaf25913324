#pragma once
// Pictures made acceptable to a vision model: small pictures in common
// formats pass unchanged, SVG drawings are rasterised, anything else is
// scaled down a fixed ladder and re-encoded until it fits 1.5 MiB, and a
// picture that stays above 3 MiB is refused. Also the cache of prepared
// pictures behind `prepare_chat_vision_image`.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent/chat_records.hpp"
#include "core/json/json.hpp"
#include "core/random.hpp"
#include "core/result.hpp"
#include "platform/kept_from_children.hpp"
#include "shell/app_handle.hpp"

namespace velmora::agent {

inline constexpr std::uint32_t kVisionLongestSide = 1600;
inline constexpr std::array<std::uint32_t, 6> kVisionSideLadder{1600, 1400, 1200, 1024, 800, 640};
inline constexpr std::array<int, 5> kVisionJpegQualities{85, 78, 70, 62, 54};
inline constexpr std::uint64_t kVisionPassThroughBytes = 2'097'152;
inline constexpr std::uint64_t kVisionTargetBytes = 1'572'864;
inline constexpr std::uint64_t kVisionLargestBytes = 3'145'728;
inline constexpr std::uint8_t kVisionOpaqueAlpha = 250;
inline constexpr std::int64_t kVisionCacheAgeMillis = 86'400'000;
inline constexpr std::string_view kVisionCacheFolder = "chat-vision-cache";

struct PreparedVisionImage {
  std::vector<std::uint8_t> bytes;
  std::string mimeType;  // the caller's text when passed through, else image/jpeg or image/png
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Pure; decodes and encodes on the caller's thread (callers use the blocking pool).
core::Result<PreparedVisionImage> read_chat_vision_image(std::span<const std::uint8_t> bytes, std::string_view mime);

// Shrinks the oversized inline pictures of the request's messages, then runs
// the size check; the rewritten request or the first error text.
core::Result<AgentOpenAiChatRequest> prepare_chat_request_images(AgentOpenAiChatRequest request);

// "vision-" + 24 hex digits of the content's SHA-256 + "." + the type's extension.
std::string vision_cache_file_name(std::span<const std::uint8_t> bytes, std::string_view mime);

// The command body: {"path","mimeType","byteLength","width","height"};
// `random` names the twin a new cache file is written through; a source
// file is picked, and one `kept` holds is refused.
core::Result<core::Json> prepare_chat_vision_image_file(const std::filesystem::path& app_data_dir,
                                                        std::int64_t now_unix_millis, std::string_view source, bool svg,
                                                        const platform::KeptFromChildren& kept, core::Random& random);
core::Result<core::Json> prepare_chat_vision_image(const shell::AppHandle& app, const std::string& source,
                                                   std::optional<bool> svg);

}  // namespace velmora::agent
