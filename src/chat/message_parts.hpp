#pragma once
// The rows that hang off a message: its attachments and its tool calls.
// Each has its own upsert (one statement) and its reader, oldest first.
#include <string_view>
#include <vector>

#include "chat/conversation_records.hpp"
#include "core/result.hpp"
#include "sqlite/connection.hpp"

namespace velmora::chat {

// Inserts the attachment; an existing id keeps its message, type and
// creation time and takes the new path, thumbnail, MIME type and metadata.
core::Result<void> upsert_attachment_row(const sqlite::Connection& db, const ChatAttachmentRecord& attachment);

// Inserts the tool call; an existing id keeps its message, tool name and
// creation time and takes the new arguments, result, status and completion
// time (an absent result or completion time clears the stored one).
core::Result<void> upsert_tool_call_row(const sqlite::Connection& db, const ChatToolCallRecord& call);

// Rows of one message ordered by creation time, ascending.
core::Result<std::vector<ChatAttachmentRecord>> read_message_attachments(const sqlite::Connection& db,
                                                                         std::string_view message_id);
core::Result<std::vector<ChatToolCallRecord>> read_message_tool_calls(const sqlite::Connection& db,
                                                                      std::string_view message_id);

// Row mappers for the columns id, message_id, type, path, thumbnail_path,
// mime_type, metadata_json, created_at / id, message_id, tool_name,
// arguments_json, result_json, status, created_at, completed_at.
core::Result<ChatAttachmentRecord> map_attachment_row(const sqlite::Row& row);
core::Result<ChatToolCallRecord> map_tool_call_row(const sqlite::Row& row);

}  // namespace velmora::chat
