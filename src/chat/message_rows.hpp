#pragma once
// One message as one row of `chat_messages`: the writer, which also moves
// the conversation's `updated_at` forward, and the row mapper.
#include "chat/conversation_records.hpp"
#include "core/result.hpp"
#include "sqlite/connection.hpp"

namespace velmora::chat {

// Inserts the message; an existing id takes only the new content, status
// and metadata (its conversation, role and creation time stay as first
// stored). Then raises the named conversation's `updated_at` to at least the
// message's `createdAt`. Attachments and tool calls are not written. Runs
// two statements and begins no transaction: callers wrap it in theirs.
core::Result<void> insert_chat_message_row(const sqlite::Connection& db, const ChatMessageRecord& message);

// Raises the conversation's `updated_at` to at least `at`; never lowers it.
core::Result<void> touch_conversation(const sqlite::Connection& db, std::string_view conversation_id, std::int64_t at);

// A row of id, conversation_id, role, content, status, created_at,
// metadata_json, with empty attachments and tool calls. Unreadable metadata
// reads as none.
core::Result<ChatMessageRecord> map_message_row(const sqlite::Row& row);

}  // namespace velmora::chat
