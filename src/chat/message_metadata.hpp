#pragma once
// The text of `chat_messages.metadata_json`. Written compactly with the keys
// in their fixed order and the objects inside `thinkingSteps` and `usage` in
// ascending key order; NULL when no key is present. Read leniently: a text
// that is not exactly such an object (or array of its values) reads as no
// metadata at all, never as an error, so one damaged row cannot hide a chat.
#include <optional>
#include <string>
#include <string_view>

#include "chat/conversation_records.hpp"

namespace velmora::chat {

// Nothing when every key is absent (an empty `visionGeneratedIds` counts as absent).
std::optional<std::string> encode_message_metadata(const ChatMessageMetadata& metadata);

// The stored column value (NULL as nothing) back to the ten fields.
ChatMessageMetadata decode_message_metadata(std::optional<std::string_view> text);

}  // namespace velmora::chat
