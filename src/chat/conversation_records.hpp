#pragma once
// The chat records as the front end and the stored rows know them. Each
// record reads from a command argument (an object, or an array of its values
// in table order) and writes in its result form: compact JSON in table order,
// optional values left out or written as null as each table says. The
// export form of the workspace archive lives in export_json.hpp.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "commands/path_arg.hpp"
#include "core/json/json.hpp"
#include "core/json/record.hpp"

namespace velmora::chat {

struct ChatConversationRecord {
  std::string id;
  std::string title;
  // Never stored: the listing fills it with the first user message.
  std::optional<std::string> first_user_message;
  std::string model;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  bool archived = false;
};

struct ChatAttachmentRecord {
  std::string id;
  std::string message_id;
  std::string type;
  // Read as paths (a NUL inside one is refused): the export opens them.
  commands::PathArg path;
  std::optional<commands::PathArg> thumbnail_path;
  std::optional<std::string> mime_type;
  // A JSON document held as text; its keys belong to the attachment features.
  std::optional<std::string> metadata_json;
  std::int64_t created_at = 0;
};

struct ChatToolCallRecord {
  std::string id;
  std::string message_id;
  std::string tool_name;
  std::string arguments_json;
  std::optional<std::string> result_json;
  std::string status;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> completed_at;
};

// The ten message fields that live together in `chat_messages.metadata_json`.
struct ChatMessageMetadata {
  std::optional<std::string> zandel_turn_id;
  std::optional<std::string> reasoning;
  std::optional<std::string> reasoning_status;
  std::optional<std::vector<core::Json>> thinking_steps;
  std::vector<std::string> vision_generated_ids;
  std::optional<std::int64_t> generation_started_at;
  std::optional<std::int64_t> generation_completed_at;
  std::optional<std::int64_t> reasoning_started_at;
  std::optional<std::int64_t> reasoning_completed_at;
  // Any JSON value; null reads as absent.
  std::optional<core::Json> usage;
};

// A message with its 18 keys. The metadata keys sit among the others in the
// front end's key order, so they are members here too; metadata_of and
// set_metadata move them to and from ChatMessageMetadata.
struct ChatMessageRecord {
  std::string id;
  std::optional<std::string> zandel_turn_id;
  std::string conversation_id;
  std::string role;
  std::string content;
  std::string status;
  std::int64_t created_at = 0;
  std::optional<std::string> reasoning;
  std::optional<std::string> reasoning_status;
  std::optional<std::vector<core::Json>> thinking_steps;
  std::vector<std::string> vision_generated_ids;
  std::optional<std::int64_t> generation_started_at;
  std::optional<std::int64_t> generation_completed_at;
  std::optional<std::int64_t> reasoning_started_at;
  std::optional<std::int64_t> reasoning_completed_at;
  std::optional<core::Json> usage;
  // Filled when messages are read; a message upsert does not store them.
  std::vector<ChatAttachmentRecord> attachments;
  std::vector<ChatToolCallRecord> tool_calls;
};

ChatMessageMetadata metadata_of(const ChatMessageRecord& message);
void set_metadata(ChatMessageRecord& message, ChatMessageMetadata metadata);

// One usable web page found by a search of an interrupted reply.
struct InterruptedSearchSource {
  std::string title;
  std::string url;
  std::string content;

  friend bool operator==(const InterruptedSearchSource&, const InterruptedSearchSource&) = default;
};

struct ChatSummaryRecord {
  std::string conversation_id;
  std::string summary;
  std::optional<std::string> through_message_id;
  std::int64_t updated_at = 0;
  // Computed whenever the summary is read or stored; never read from an argument.
  std::vector<InterruptedSearchSource> interrupted_search_sources;
};

// The argument form of a summary: its four stored keys (an array holds four
// values), so a given `interruptedSearchSources` is ignored.
struct ChatSummaryArgument {
  std::string conversation_id;
  std::string summary;
  std::optional<std::string> through_message_id;
  std::int64_t updated_at = 0;

  ChatSummaryRecord record() const { return {conversation_id, summary, through_message_id, updated_at, {}}; }
};

}  // namespace velmora::chat

namespace velmora::core {

template <>
struct JsonRecord<chat::ChatConversationRecord> {
  using R = chat::ChatConversationRecord;
  static constexpr std::string_view name = "ChatConversationRecord";
  static constexpr auto fields = std::tuple{
      field("id", &R::id),
      field("title", &R::title),
      field("firstUserMessage", &R::first_user_message, skip_if_absent),
      field("model", &R::model),
      field("createdAt", &R::created_at),
      field("updatedAt", &R::updated_at),
      field("archived", &R::archived)};
};

template <>
struct JsonRecord<chat::ChatAttachmentRecord> {
  using R = chat::ChatAttachmentRecord;
  static constexpr std::string_view name = "ChatAttachmentRecord";
  static constexpr auto fields = std::tuple{
      field("id", &R::id),
      field("messageId", &R::message_id),
      field("type", &R::type),
      field("path", &R::path),
      field("thumbnailPath", &R::thumbnail_path),
      field("mimeType", &R::mime_type),
      field("metadataJson", &R::metadata_json),
      field("createdAt", &R::created_at)};
};

template <>
struct JsonRecord<chat::ChatToolCallRecord> {
  using R = chat::ChatToolCallRecord;
  static constexpr std::string_view name = "ChatToolCallRecord";
  static constexpr auto fields = std::tuple{
      field("id", &R::id),
      field("messageId", &R::message_id),
      field("toolName", &R::tool_name),
      field("argumentsJson", &R::arguments_json),
      field("resultJson", &R::result_json),
      field("status", &R::status),
      field("createdAt", &R::created_at),
      field("completedAt", &R::completed_at)};
};

// The metadata text: the ten keys, all optional, absent ones left out. An
// array may hold fewer than ten values, the missing trailing ones absent.
template <>
struct JsonRecord<chat::ChatMessageMetadata> {
  using R = chat::ChatMessageMetadata;
  static constexpr std::string_view name = "ChatMessageMetadata";
  static constexpr FieldOption kOptional = default_if_missing | skip_if_absent;
  static constexpr auto fields = std::tuple{
      field("zandelTurnId", &R::zandel_turn_id, kOptional),
      field("reasoning", &R::reasoning, kOptional),
      field("reasoningStatus", &R::reasoning_status, kOptional),
      field("thinkingSteps", &R::thinking_steps, kOptional),
      field("visionGeneratedIds", &R::vision_generated_ids, default_if_missing | skip_if_empty),
      field("generationStartedAt", &R::generation_started_at, kOptional),
      field("generationCompletedAt", &R::generation_completed_at, kOptional),
      field("reasoningStartedAt", &R::reasoning_started_at, kOptional),
      field("reasoningCompletedAt", &R::reasoning_completed_at, kOptional),
      field("usage", &R::usage, kOptional)};
};

template <>
struct JsonRecord<chat::ChatMessageRecord> {
  using R = chat::ChatMessageRecord;
  static constexpr std::string_view name = "ChatMessageRecord";
  static constexpr auto fields = std::tuple{
      field("id", &R::id),
      field("zandelTurnId", &R::zandel_turn_id, skip_if_absent),
      field("conversationId", &R::conversation_id),
      field("role", &R::role),
      field("content", &R::content),
      field("status", &R::status),
      field("createdAt", &R::created_at),
      field("reasoning", &R::reasoning, skip_if_absent),
      field("reasoningStatus", &R::reasoning_status, skip_if_absent),
      field("thinkingSteps", &R::thinking_steps, skip_if_absent),
      field("visionGeneratedIds", &R::vision_generated_ids, default_if_missing | skip_if_empty),
      field("generationStartedAt", &R::generation_started_at, skip_if_absent),
      field("generationCompletedAt", &R::generation_completed_at, skip_if_absent),
      field("reasoningStartedAt", &R::reasoning_started_at, skip_if_absent),
      field("reasoningCompletedAt", &R::reasoning_completed_at, skip_if_absent),
      field("usage", &R::usage, skip_if_absent),
      field("attachments", &R::attachments, default_if_missing),
      field("toolCalls", &R::tool_calls, default_if_missing)};
};

template <>
struct JsonRecord<chat::InterruptedSearchSource> {
  using R = chat::InterruptedSearchSource;
  static constexpr std::string_view name = "InterruptedSearchSource";
  static constexpr auto fields = std::tuple{field("title", &R::title), field("url", &R::url),
                                            field("content", &R::content)};
};

template <>
struct JsonRecord<chat::ChatSummaryRecord> {
  using R = chat::ChatSummaryRecord;
  static constexpr std::string_view name = "ChatSummaryRecord";
  static constexpr auto fields = std::tuple{
      field("conversationId", &R::conversation_id),
      field("summary", &R::summary),
      field("throughMessageId", &R::through_message_id),
      field("updatedAt", &R::updated_at),
      field("interruptedSearchSources", &R::interrupted_search_sources, default_if_missing | skip_if_empty)};
};

template <>
struct JsonRecord<chat::ChatSummaryArgument> {
  using R = chat::ChatSummaryArgument;
  static constexpr std::string_view name = "ChatSummaryRecord";
  static constexpr auto fields = std::tuple{
      field("conversationId", &R::conversation_id),
      field("summary", &R::summary),
      field("throughMessageId", &R::through_message_id),
      field("updatedAt", &R::updated_at)};
};

}  // namespace velmora::core
