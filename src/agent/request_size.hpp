#pragma once
// The size check every outgoing chat request passes: one inline picture may
// not exceed 2.5 MiB, and a request above 1 MiB writes a warning line to the
// standard error stream.
#include <cstdint>
#include <string_view>

#include "agent/chat_records.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"

namespace velmora::agent {

inline constexpr std::uint64_t kLargestInlineImageBytes = 2'621'440;
inline constexpr std::uint64_t kRequestWarningBytes = 1'048'576;
inline constexpr std::string_view kOversizedImageText = "单张图片附件超过 2.5 MB，请压缩后重试。";

struct ChatRequestStats {
  std::uint64_t requestBytes = 0;
  std::uint64_t messageCount = 0;
  std::uint64_t visionImageCount = 0;
  std::uint64_t inlineImageBytes = 0;
};

// Measures the body {"messages","tools","model"} and scans its image parts.
core::Result<ChatRequestStats> measure_chat_request(const AgentOpenAiChatRequest& request);
// The name the harness uses for the same check.
inline core::Result<ChatRequestStats> build_chat_request_body(const AgentOpenAiChatRequest& request) {
  return measure_chat_request(request);
}
// Walks `value` depth-first, counting image parts into `stats`.
core::Result<void> scan_image_parts(const core::Json& value, ChatRequestStats& stats);
// The estimated decoded byte count of a data URL's payload.
std::uint64_t data_url_decoded_size(std::string_view url);
// Whether `url` is an inline picture ("data:image/..." and at least 11 bytes).
bool is_inline_image_url(std::string_view url);

}  // namespace velmora::agent
