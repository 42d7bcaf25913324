#pragma once
// The chat store as the commands use it: each operation opens its own
// connection to `library.db`, does its work (in one transaction when it
// writes more than one statement) and drops the connection before it
// returns. Events to the front end follow only a successful commit.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "chat/conversation_records.hpp"
#include "chat/conversation_rows.hpp"
#include "chat/message_pages.hpp"
#include "core/result.hpp"
#include "library/library_env.hpp"

namespace velmora::chat {

// Refusal of a regeneration whose stored reply is not a finished assistant
// reply of the same conversation, or whose new message is not a streaming
// assistant reply.
inline constexpr std::string_view kCannotRegenerateText = "这条回复暂时无法重新生成";

// Creates the conversation or updates its title, model, archive flag and
// (never backwards) `updated_at`. Brings back the conversation's design
// memory source if a deletion had marked it, and then tells the front end.
core::Result<void> upsert_conversation(const library::LibraryEnv& env, const ChatConversationRecord& conversation);

core::Result<std::vector<ChatConversationRecord>> list_conversations(const library::LibraryEnv& env,
                                                                     const ChatConversationListOptions& options);

core::Result<std::int64_t> conversation_count(const library::LibraryEnv& env);

// Deletes the conversation with its messages, attachments, tool calls and
// summary, marks its design memory source deleted, tells the front end,
// and then removes `turn_review_dir` (also when no row had the id). True
// when a conversation was deleted.
core::Result<bool> delete_conversation(const library::LibraryEnv& env, std::string_view id,
                                       const std::filesystem::path& turn_review_dir);

// Stores the message and raises its conversation's `updated_at`, both or
// neither. With `replace_assistant`, first checks that the stored message
// is a finished assistant reply of the same conversation and the new one a
// streaming assistant reply, and drops the old reply's tool calls and
// attachments; the conversation's `updated_at` then also reaches the new
// reply's `generationStartedAt`.
core::Result<void> upsert_message(const library::LibraryEnv& env, const ChatMessageRecord& message,
                                  bool replace_assistant);

core::Result<ChatMessagePage> list_messages(const library::LibraryEnv& env, const ChatMessageListOptions& options);

core::Result<void> upsert_attachment(const library::LibraryEnv& env, const ChatAttachmentRecord& attachment);

core::Result<void> upsert_tool_call(const library::LibraryEnv& env, const ChatToolCallRecord& call);

// Stores the summary and gives it back with its interrupted search sources;
// when the sources cannot be read, nothing is stored.
core::Result<ChatSummaryRecord> upsert_summary(const library::LibraryEnv& env, const ChatSummaryRecord& summary);

core::Result<std::optional<ChatSummaryRecord>> get_summary(const library::LibraryEnv& env,
                                                           std::string_view conversation_id);

}  // namespace velmora::chat
