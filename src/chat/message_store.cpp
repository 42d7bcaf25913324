#include "chat/chat_store.hpp"

#include "chat/message_parts.hpp"
#include "chat/message_rows.hpp"
#include "chat/summaries.hpp"
#include "core/result.hpp"
#include "library/library_database.hpp"
#include "sqlite/transaction.hpp"

namespace velmora::chat {

namespace {

constexpr std::string_view kIsFinishedAssistantReply =
    "SELECT EXISTS(SELECT 1 FROM chat_messages WHERE id = ?1 AND conversation_id = ?2 "
    "AND role = 'assistant' AND status != 'streaming')";

// Turns a finished reply back into a streaming one: checks both sides,
// drops the old reply's tool calls and attachments, rewrites the row.
core::Result<void> regenerate_reply(const sqlite::Connection& db, const ChatMessageRecord& message) {
  auto finished = db.query_value<std::int64_t>(kIsFinishedAssistantReply, message.id, message.conversation_id);
  VELMORA_TRY(finished);
  if (*finished == 0 || message.role != "assistant" || message.status != "streaming")
    return core::fail(std::string(kCannotRegenerateText));
  VELMORA_TRY(db.run("DELETE FROM chat_tool_calls WHERE message_id = ?1", message.id));
  VELMORA_TRY(db.run("DELETE FROM chat_attachments WHERE message_id = ?1", message.id));
  if (auto written = insert_chat_message_row(db, message); !written) return written;
  return touch_conversation(db, message.conversation_id,
                            message.generation_started_at.value_or(message.created_at));
}

}  // namespace

core::Result<void> upsert_message(const library::LibraryEnv& env, const ChatMessageRecord& message,
                                  bool replace_assistant) {
  auto db = library::open_library_db(env);
  VELMORA_TRY(db);
  // One transaction, so a failed conversation update never leaves the
  // message row written behind an error.
  auto tx = sqlite::Transaction::begin(*db);
  VELMORA_TRY(tx);
  auto written = replace_assistant ? regenerate_reply(*db, message) : insert_chat_message_row(*db, message);
  if (!written) return written;
  return tx->commit();
}

core::Result<ChatMessagePage> list_messages(const library::LibraryEnv& env, const ChatMessageListOptions& options) {
  auto db = library::open_library_db(env);
  VELMORA_TRY(db);
  return query_message_page(*db, options);
}

core::Result<void> upsert_attachment(const library::LibraryEnv& env, const ChatAttachmentRecord& attachment) {
  auto db = library::open_library_db(env);
  VELMORA_TRY(db);
  return upsert_attachment_row(*db, attachment);
}

core::Result<void> upsert_tool_call(const library::LibraryEnv& env, const ChatToolCallRecord& call) {
  auto db = library::open_library_db(env);
  VELMORA_TRY(db);
  return upsert_tool_call_row(*db, call);
}

core::Result<ChatSummaryRecord> upsert_summary(const library::LibraryEnv& env, const ChatSummaryRecord& summary) {
  auto db = library::open_library_db(env);
  VELMORA_TRY(db);
  // The sources are read in the same transaction, so a failure to read them
  // does not leave the new summary stored behind an error.
  auto tx = sqlite::Transaction::begin(*db);
  VELMORA_TRY(tx);
  VELMORA_TRY(upsert_summary_row(*db, summary));
  auto sources = query_summary_search_sources(*db, summary);
  VELMORA_TRY(sources);
  VELMORA_TRY(tx->commit());
  ChatSummaryRecord stored = summary;
  stored.interrupted_search_sources = std::move(*sources);
  return stored;
}

core::Result<std::optional<ChatSummaryRecord>> get_summary(const library::LibraryEnv& env,
                                                           std::string_view conversation_id) {
  auto db = library::open_library_db(env);
  VELMORA_TRY(db);
  return read_chat_summary_row(*db, conversation_id);
}

}  // namespace velmora::chat
