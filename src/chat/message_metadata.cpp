/*
 * Converts message metadata to its stored JSON text and back, with unreadable text decoding to
 * empty metadata.
 */
#include "chat/message_metadata.hpp"

namespace velmora::chat {

std::optional<std::string> encode_message_metadata(const ChatMessageMetadata& metadata) {
  const core::Json encoded = core::encode_json(metadata);
  if (encoded.empty()) return std::nullopt;
  // The top level keeps the table's order; only nested objects are sorted.
  std::string text = "{";
  for (const auto& [key, value] : encoded.items()) {
    // Before the first key the text holds just the opening brace, so a size of 1 means that no
    // comma is due yet.
    if (text.size() > 1) text += ',';
    core::append_json(text, core::Json(key));
    text += ':';
    core::append_json(text, value, core::JsonStyle::Compact, core::KeyOrder::Ascending);
  }
  text += '}';
  return text;
}

ChatMessageMetadata decode_message_metadata(std::optional<std::string_view> text) {
  if (!text) return {};
  auto decoded = core::decode_json_text<ChatMessageMetadata>(*text);
  return decoded ? std::move(*decoded) : ChatMessageMetadata{};
}

}  // namespace velmora::chat
