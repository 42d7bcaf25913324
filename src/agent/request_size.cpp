/*
 * Measures a chat request before it is sent: the byte count of its JSON body, then a recursive
 * walk through each message that counts image parts and adds up the estimated size of inline ones.
 * The walk and the measurement share one stats record, and the first oversized picture ends both
 * with an error.
 */
#include "agent/request_size.hpp"

#include <cstdio>
#include <limits>
#include <string>

#include "core/json/write.hpp"
#include "core/text.hpp"

namespace velmora::agent {
namespace {

// Clamps at the 64-bit maximum; the test subtracts instead of adding, so that the check itself
// cannot wrap.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

bool is_inline_image_url(std::string_view url) { return url.size() >= 11 && url.starts_with("data:image/"); }

std::uint64_t data_url_decoded_size(std::string_view url) {
  const std::size_t comma = url.find(',');
  // Without a comma there is no header to split off, so the whole text counts as payload.
  if (comma == std::string_view::npos) return url.size();
  const std::string_view header = url.substr(0, comma);
  const std::string_view payload = url.substr(comma + 1);
  if (header.empty()) return payload.size();
  if (core::ascii_lower(header).find(";base64") == std::string::npos) return payload.size();
  const std::string_view stripped = core::trim_unicode(payload);
  const std::uint64_t n = stripped.size();
  const std::uint64_t product =
      n > std::numeric_limits<std::uint64_t>::max() / 3 ? std::numeric_limits<std::uint64_t>::max() : n * 3;
  // Four Base64 characters carry three bytes, less the padding: "QUJD" gives 4 * 3 / 4 = 3, and
  // "QQ==" gives 3 - 2 = 1. Nothing is decoded, so malformed Base64 still gets an estimate.
  const std::uint64_t estimate = product / 4;
  const std::uint64_t padding = stripped.ends_with("==") ? 2 : stripped.ends_with("=") ? 1 : 0;
  return estimate > padding ? estimate - padding : 0;
}

core::Result<void> scan_image_parts(const core::Json& value, ChatRequestStats& stats) {
  if (value.is_array()) {
    for (const core::Json& element : value) {
      auto scanned = scan_image_parts(element, stats);
      VELMORA_TRY(scanned);
    }
    return {};
  }
  if (!value.is_object()) return {};
  const core::Json* type = core::json_find(value, "type");
  const core::Json* image = core::json_find(value, "image_url");
  if (type != nullptr && type->is_string() && type->get_ref<const std::string&>() == "image_url" && image != nullptr &&
      image->is_object()) {
    const core::Json* url = core::json_find(*image, "url");
    if (url != nullptr && url->is_string()) {
      // Remote addresses count as images too; only inline ones add bytes.
      ++stats.visionImageCount;
      const std::string& text = url->get_ref<const std::string&>();
      if (is_inline_image_url(text)) {
        const std::uint64_t size = data_url_decoded_size(text);
        stats.inlineImageBytes = saturating_add(stats.inlineImageBytes, size);
        // A picture of exactly the limit passes. The totals already include the rejected one, but
        // measure_chat_request then returns the error instead of the stats.
        if (size > kLargestInlineImageBytes) return core::fail(std::string(kOversizedImageText));
      }
    }
  }
  // The walk goes on below a counted part as well, so image parts nested at any depth, such as in
  // tool results, are found.
  for (const auto& member : value.items()) {
    auto scanned = scan_image_parts(member.value(), stats);
    VELMORA_TRY(scanned);
  }
  return {};
}

core::Result<ChatRequestStats> measure_chat_request(const AgentOpenAiChatRequest& request) {
  ChatRequestStats stats;
  {
    // The inner scope frees this copy of the messages and tools before the scan starts.
    core::Json body = core::Json::object();
    body["messages"] = core::Json(request.messages);
    body["tools"] = core::Json(request.tools);
    // An absent model is measured as a null member, not left out.
    body["model"] = request.model ? core::Json(*request.model) : core::Json(nullptr);
    stats.requestBytes = core::json_byte_count(body);
  }
  stats.messageCount = request.messages.size();
  for (const core::Json& message : request.messages) {
    auto scanned = scan_image_parts(message, stats);
    VELMORA_TRY(scanned);
  }
  if (stats.requestBytes > kRequestWarningBytes) {
    std::fprintf(stderr,
                 "Chat request size warning: requestBytes=%llu messageCount=%llu visionImageCount=%llu "
                 "inlineImageBytes=%llu\n",
                 static_cast<unsigned long long>(stats.requestBytes), static_cast<unsigned long long>(stats.messageCount),
                 static_cast<unsigned long long>(stats.visionImageCount),
                 static_cast<unsigned long long>(stats.inlineImageBytes));
  }
  return stats;
}

}  // namespace velmora::agent
