/*
 * Saves a message with an upsert that then touches its conversation, and turns a seven-column row
 * back into a record. The metadata fields are packed into one JSON column on the way in and spread
 * over the record again on the way out. Columns are matched by position in both directions, so the
 * statement, its arguments and the mapper's indexes have to change together.
 */
#include "chat/message_rows.hpp"

#include "chat/message_metadata.hpp"
#include "chat/row_reading.hpp"
#include "core/result.hpp"

namespace velmora::chat {

namespace {

constexpr std::string_view kUpsertMessage =
    "INSERT INTO chat_messages (id, conversation_id, role, content, status, created_at, metadata_json) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) "
    "ON CONFLICT(id) DO UPDATE SET content = excluded.content, status = excluded.status, "
    "metadata_json = excluded.metadata_json";

// SQLite's two-argument MAX returns the larger value: with 500 stored, a touch at 300 leaves 500.
// An id that matches no row is no error.
constexpr std::string_view kTouchConversation =
    "UPDATE chat_conversations SET updated_at = MAX(updated_at, ?2) WHERE id = ?1";

}  // namespace

core::Result<void> touch_conversation(const sqlite::Connection& db, std::string_view conversation_id, std::int64_t at) {
  auto run = db.run(kTouchConversation, conversation_id, at);
  VELMORA_TRY(run);
  return {};
}

core::Result<void> insert_chat_message_row(const sqlite::Connection& db, const ChatMessageRecord& m) {
  const auto metadata = encode_message_metadata(metadata_of(m));
  auto run = db.run(kUpsertMessage, m.id, m.conversation_id, m.role, m.content, m.status, m.created_at, metadata);
  VELMORA_TRY(run);
  return touch_conversation(db, m.conversation_id, m.created_at);
}

core::Result<ChatMessageRecord> map_message_row(const sqlite::Row& row) {
  ColumnReader read(row);
  ChatMessageRecord message;
  message.id = read.text(0);
  message.conversation_id = read.text(1);
  message.role = read.text(2);
  message.content = read.text(3);
  message.status = read.text(4);
  message.created_at = read.integer(5);
  const auto metadata = read.optional_text(6);
  set_metadata(message, decode_message_metadata(metadata));
  return read.result(std::move(message));
}

}  // namespace velmora::chat
