/*
 * Copies the ten metadata fields between a message and the struct stored as its metadata text.
 */
#include "chat/conversation_records.hpp"

namespace velmora::chat {

// The values are matched by position, so they must follow the declaration order of
// ChatMessageMetadata. Swapping two neighbours of one type, such as the start and completion
// times, would still compile.
ChatMessageMetadata metadata_of(const ChatMessageRecord& message) {
  return {message.zandel_turn_id,        message.reasoning,
          message.reasoning_status,      message.thinking_steps,
          message.vision_generated_ids,  message.generation_started_at,
          message.generation_completed_at, message.reasoning_started_at,
          message.reasoning_completed_at, message.usage};
}

// Overwrites all ten fields, so one absent from `metadata` is cleared in the message too.
void set_metadata(ChatMessageRecord& message, ChatMessageMetadata metadata) {
  message.zandel_turn_id = std::move(metadata.zandel_turn_id);
  message.reasoning = std::move(metadata.reasoning);
  message.reasoning_status = std::move(metadata.reasoning_status);
  message.thinking_steps = std::move(metadata.thinking_steps);
  message.vision_generated_ids = std::move(metadata.vision_generated_ids);
  message.generation_started_at = metadata.generation_started_at;
  message.generation_completed_at = metadata.generation_completed_at;
  message.reasoning_started_at = metadata.reasoning_started_at;
  message.reasoning_completed_at = metadata.reasoning_completed_at;
  message.usage = std::move(metadata.usage);
}

}  // namespace velmora::chat
